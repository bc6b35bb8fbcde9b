/*
 * Builds the dialog that lists the works of the last filter run and joins its buttons, sort
 * options and book pane to the result list. m_list keeps the order of the works, m_lines the text
 * made from it, and the list widget shows those lines in the same order, so a widget row can be
 * given to m_list.RowAt. FillList brings the three into step and has to run after a change of
 * order or template. Sorting a selection over the limit and reading the selected book run on
 * workers; their delivery callbacks alone touch the widgets, and newer work abandons older.
 */
#include "ui/result_window.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <vector>

#include "book/fb2_genres.h"
#include "filter/filter_run.h"
#include "platform/instance_lock.h"
#include "results/list_export.h"
#include "results/open_for_reading.h"
#include "ui/dialog_sink.h"
#include "ui/look.h"
#include "ui/message_box.h"

namespace pf::ui {
namespace {

// Keeps the messages of the list's opening for later.
class LaterSink : public Sink {
  public:
    void Tell(const UserMessage& message) override { m_messages.push_back(message); }
    std::vector<UserMessage> Messages() const { return m_messages; }

  private:
    std::vector<UserMessage> m_messages;
};

// The length is passed along because a view need not end in a null character.
QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The cover's room in the pane, in twips.
constexpr int kCoverWidth = 2700;  // the pane is as wide
constexpr int kCoverHeight = 2700;

// A static inside the function exists from its first use; the reference lets SetLookHook assign to
// the same object that LookAtSelected copies.
ResultWindow::LookHook& TheLookHook() {
    static ResultWindow::LookHook hook;
    return hook;
}

QString FileSizeText(uint64_t bytes) {
    QString digits = QString::number(static_cast<qulonglong>(bytes));
    // Going from the right keeps the positions still to come valid. For 1234567 the separators go
    // in at 4 and then at 1, giving 1 234 567; for 123 the loop starts at 0 and does nothing, so
    // no separator leads the number.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QChar(0x00A0));
    return QStringLiteral("Размер на файла: %1 байта").arg(digits);
}

// The widest of the lines in pixels. Measuring is slow (10000 lines take a tenth of a second),
// so only the longest lines by characters are measured: no shorter one is far wider.
int WidestOf(const QStringList& lines, const QFontMetrics& metrics) {
    constexpr size_t kMeasured = 200;
    std::vector<qsizetype> lengths;
    lengths.reserve(static_cast<size_t>(lines.size()));
    for (const QString& line : lines)
        lengths.push_back(line.size());
    // With 200 lines or fewer this stays 0 and each line is measured.
    qsizetype shortest = 0;
    if (lengths.size() > kMeasured) {
        // Descending order puts the 200th longest length at index 199 without sorting the rest.
        // Lines of exactly that length pass the test below too, so ties can bring the measured
        // number above 200.
        std::nth_element(lengths.begin(), lengths.begin() + kMeasured - 1, lengths.end(),
                         std::greater<>());
        shortest = lengths[kMeasured - 1];
    }
    int widest = 0;
    for (const QString& line : lines) {
        if (line.size() >= shortest)
            widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    return widest;
}

}  // namespace

// The catalogue and the settings are kept by reference and must outlive the window.
// extensionChosen is called without a test for an empty function, so it has to be callable.
ResultWindow::ResultWindow(Catalogue& catalogue, const Settings& settings,
                           std::function<void(const QString&)> extensionChosen, QWidget* parent)
    : QDialog(parent),
      m_catalogue(catalogue),
      m_settings(settings),
      m_extensionChosen(std::move(extensionChosen)) {
    setObjectName(QStringLiteral("frmResult"));
    setWindowTitle(FromView(kResultWindowTitle));
    // Resizable and maximisable: the list takes every pixel the buttons leave.
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) |
                   Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);
    SetBackground(this, kWindowColour);

    m_texts = new QListWidget(this);
    m_texts->setObjectName(QStringLiteral("lstTexts"));
    // The widget must not reorder its items: OpenSelected and LookAtSelected pass its row numbers
    // to m_list.
    m_texts->setSortingEnabled(false);
    m_texts->setUniformItemSizes(true);
    // A long line scrolls sideways and shows whole in its tool tip; it is never cut.
    m_texts->setTextElideMode(Qt::ElideNone);
    m_texts->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("lblCount"));
    m_count->setTextFormat(Qt::PlainText);

    // The layout places the buttons, so these rectangles count only for their size, which
    // setFixedSize freezes further down.
    auto* open = MakeButton(this, QStringLiteral("cmdOpenText"),
                            QStringLiteral("Зареждане за четене"), TwipRect(0, 0, 2295, 495));
    auto* exportButton =
        MakeButton(this, QStringLiteral("cmdExport"), QStringLiteral("Експортиране на списъка"),
                   TwipRect(0, 0, 2295, 495));
    auto* edit = MakeButton(this, QStringLiteral("Command2"), QStringLiteral("Настройки..."),
                            TwipRect(0, 0, 2295, 495));

    auto* formatLabel = MakeLabel(this, QStringLiteral("Разширение на файла:"), QRect());
    m_format = new QComboBox(this);
    m_format->setObjectName(QStringLiteral("cboFormat"));
    // An editable box can show a saved extension that is not among kReadingExtensions; otherwise
    // setCurrentText would ignore a text missing from the list.
    m_format->setEditable(true);
    m_format->setInsertPolicy(QComboBox::NoInsert);
    for (std::string_view extension : kReadingExtensions)
        m_format->addItem(FromView(extension));
    m_format->setCurrentText(QString::fromStdString(m_settings.extension));
    // Typed keys never change the box; choosing from its list does.
    m_format->lineEdit()->setReadOnly(true);
    // Focus can leave the box or the line edit inside it, so both are watched. Tool tip events of
    // the list arrive at its viewport, not at the list itself. eventFilter uses m_format and
    // m_texts, so both must exist by now.
    m_format->installEventFilter(this);
    m_texts->viewport()->installEventFilter(this);
    m_format->lineEdit()->installEventFilter(this);
    // activated comes from the user's choice only; setting the text in code does not call back.
    connect(m_format, &QComboBox::activated, this,
            [this] { m_extensionChosen(m_format->currentText()); });

    auto* sortLabel = MakeLabel(this, QStringLiteral("Сортиране"), QRect(), true);
    m_sort = new QButtonGroup(this);
    std::vector<QRadioButton*> options;
    for (size_t i = 0; i < kSortOptionCount; ++i) {
        auto* option = new QRadioButton(FromView(kSortCaptions[i]), this);
        option->setObjectName(QStringLiteral("optSort%1").arg(i));
        // The id is the caption's index, and SortBy casts the same number to SortOption, so
        // captions and enum values have to keep one order.
        m_sort->addButton(option, static_cast<int>(i));
        options.push_back(option);
    }
    auto* close = MakeButton(this, QStringLiteral("cmdExit"),
                             QStringLiteral("Затваряне на списъка"), TwipRect(0, 0, 2295, 495));

    auto* column = new QVBoxLayout;
    column->setSpacing(Twips(0));
    for (QWidget* widget : {static_cast<QWidget*>(open), static_cast<QWidget*>(exportButton),
                            static_cast<QWidget*>(edit)})
        column->addWidget(widget);
    column->addSpacing(Twips(165));
    column->addWidget(formatLabel);
    column->addWidget(m_format);
    column->addSpacing(Twips(165));
    column->addWidget(sortLabel);
    for (QRadioButton* option : options)
        column->addWidget(option);
    column->addStretch(1);
    column->addWidget(close);
    for (QPushButton* fixed : {open, exportButton, edit, close})
        fixed->setFixedSize(fixed->size());
    auto* listColumn = new QVBoxLayout;
    listColumn->addWidget(m_texts, 1);
    listColumn->addWidget(m_count);

    // The look inside the selected work's book, beside the list.
    m_cover = new QLabel(this);
    m_cover->setObjectName(QStringLiteral("lblCover"));
    m_cover->setAlignment(Qt::AlignCenter);
    m_cover->setFixedSize(TwipSize(kCoverWidth, kCoverHeight));
    m_bookFacts = new QLabel(this);
    m_bookFacts->setObjectName(QStringLiteral("lblBookFacts"));
    // Shown letter for letter: left to detect the format itself, the label could take tag-like
    // text for markup.
    m_bookFacts->setTextFormat(Qt::PlainText);
    m_bookFacts->setWordWrap(true);
    m_bookFacts->setFixedWidth(Twips(kCoverWidth));
    m_annotation = new QPlainTextEdit(this);
    m_annotation->setObjectName(QStringLiteral("txtAnnotation"));
    m_annotation->setReadOnly(true);
    // Read with the mouse; the Tab key goes from the list to the buttons.
    m_annotation->setFocusPolicy(Qt::ClickFocus);
    m_annotation->setFixedWidth(Twips(kCoverWidth));
    m_bookNote = new QLabel(this);
    m_bookNote->setObjectName(QStringLiteral("lblBookNote"));
    m_bookNote->setTextFormat(Qt::PlainText);
    m_bookNote->setWordWrap(true);
    m_bookNote->setFixedWidth(Twips(kCoverWidth));
    auto* bookColumn = new QVBoxLayout;
    bookColumn->addWidget(m_cover);
    bookColumn->addWidget(m_bookFacts);
    bookColumn->addWidget(m_annotation, 1);
    bookColumn->addWidget(m_bookNote);
    // Needs the four widgets of the pane, so it comes after the last of them is made.
    ClearBook(QStringLiteral("Изберете произведение от списъка."));
    // The content sits in a scroll area, so that on a screen too small for its smallest size
    // it scrolls instead of running off the screen.
    auto* content = new QWidget;
    SetBackground(content, kWindowColour);
    auto* rows = new QHBoxLayout(content);
    rows->setContentsMargins(Twips(120), Twips(120), Twips(120), Twips(120));
    rows->setSpacing(Twips(180));
    rows->addLayout(listColumn, 1);
    rows->addLayout(bookColumn);
    rows->addLayout(column);
    auto* area = new QScrollArea(this);
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    // Lets the content grow with the window; without it the list would not gain the added space.
    area->setWidgetResizable(true);
    area->setWidget(content);
    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->addWidget(area);
    // Wide enough for the book pane beside the list, so nothing scrolls at first.
    const QSize first = TwipSize(11295, 7200);
    // The content's smallest size is known only once its layouts are filled, so the sizing comes
    // after them. In each direction the larger of the planned and the needed size wins.
    resize(std::max(first.width(), content->minimumSizeHint().width() + Twips(240)),
           std::max(first.height(), content->minimumSizeHint().height()));
    FitOnScreen(this);

    connect(open, &QPushButton::clicked, this, &ResultWindow::OpenSelected);
    connect(m_texts, &QListWidget::itemDoubleClicked, this, &ResultWindow::OpenSelected);
    connect(m_texts, &QListWidget::itemSelectionChanged, this, &ResultWindow::LookAtSelected);
    connect(exportButton, &QPushButton::clicked, this, &ResultWindow::Export);
    connect(edit, &QPushButton::clicked, this, &ResultWindow::EditTemplate);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // idClicked answers clicks only, so the setChecked in SortBy does not start a second sort.
    connect(m_sort, &QButtonGroup::idClicked, this, &ResultWindow::SortBy);

    // The over-limit warning waits until the window is up, so that it comes centred on it.
    LaterSink sink;
    m_list = OpenResultList(m_catalogue, m_catalogue.decimalSeparator, sink);
    m_pending = sink.Messages();
    FillList();
}

ResultWindow::~ResultWindow() {
    // The sorts read the catalogue, which may change or go after the window.
    m_sortWork.AbandonAndWait();
    // Sorts replaced by a newer click may still be running, as their work does not look at the
    // stop flag; they have to be waited for as well.
    for (BackgroundWork& work : m_abandonedSorts)
        work.AbandonAndWait();
}

void ResultWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_pending.empty())
        return;
    QTimer::singleShot(0, this, [this] {
        // The messages are taken out before the first box opens: a box runs its own event loop,
        // and another show event during it must find m_pending empty or they would appear twice.
        // clear() is there because a moved-from vector has no promised content.
        const std::vector<UserMessage> pending = std::move(m_pending);
        m_pending.clear();
        for (const UserMessage& message : pending)
            ShowMessage(this, message);
    });
}

QString ResultWindow::CountText() const {
    return QStringLiteral("Показани: %1 от %2")
        .arg(m_lines.size())
        .arg(static_cast<qulonglong>(MatchTotal(m_catalogue)));
}

void ResultWindow::FillList() {
    // Clearing drops the selection too, which brings LookAtSelected to abandon a read under way
    // and empty the book pane.
    m_texts->clear();
    // The pf:: is needed, as the bare name would find this member function.
    m_lines = pf::FillList(m_list, m_catalogue, m_settings);
    QStringList shown;
    shown.reserve(static_cast<qsizetype>(m_lines.size()));
    for (const std::string& line : m_lines)
        shown << QString::fromStdString(line);
    m_texts->addItems(shown);
    // With uniform sizes the view measures the first line only; it gets the widest line's
    // width, so the sideways scroll reaches the end of every line.
    if (m_texts->count() > 0) {
        const QFontMetrics metrics(m_texts->font());
        QListWidgetItem* first = m_texts->item(0);
        first->setSizeHint(
            QSize(WidestOf(shown, metrics) + Twips(120), metrics.height() + Twips(30)));
    }
    m_count->setText(CountText());
}

// Sorts at once when the list holds the whole selection, otherwise through a worker that returns
// row numbers. Both ways end in FillList and then the sorted signal; an option out of range
// changes nothing.
void ResultWindow::SortBy(int option) {
    if (option < 0 || static_cast<size_t>(option) >= kSortOptionCount)
        return;
    // A click has already checked its button; this is for calls from code. The range test above
    // guarantees that a button with this id exists.
    if (QAbstractButton* button = m_sort->button(option); !button->isChecked())
        button->setChecked(true);
    const auto sortOption = static_cast<SortOption>(option);
    if (!m_list.OverLimit()) {
        // Emptied before the order changes, so that no row of the old order is looked up in the
        // new one.
        m_texts->clear();
        m_list.SortBy(sortOption);
        FillList();
        emit sorted(option);
        return;
    }
    // The whole selection takes a moment to sort: the window stays free meanwhile, and a
    // newer click wins.
    m_count->setText(CountText() + QStringLiteral(" (сортиране...)"));
    std::function<std::vector<size_t>()> order = m_list.WholeSelectionOrder(sortOption);
    // The running sort is moved aside instead of being overwritten, so the destructor can still
    // wait for it. Abandoned, it must not deliver its order over the newer one.
    if (m_sortWork.Running()) {
        m_sortWork.Abandon();
        m_abandonedSorts.push_back(std::move(m_sortWork));
    }
    m_sortWork = RunThenDeliver<std::vector<size_t>>(
        this, [order = std::move(order)](const std::atomic<bool>&) { return order(); },
        [this, sortOption, option](std::vector<size_t> rows) {
            m_texts->clear();
            m_list.ShowOrder(sortOption, rows);
            FillList();
            emit sorted(option);
        });
}

void ResultWindow::EditTemplate() {
    const std::string userIni = m_catalogue.UserIniPath();
    const auto answer =
        AskText(this, {std::string(kListTemplatePrompt), std::string(kListTemplateTitle),
                       StoredListTemplate(userIni)});
    // A cancelled question and an emptied text are passed on alike, as an empty string. The result
    // has three cases: an error is shown, true means the template changed, and false leaves the
    // list as it is.
    const auto changed = ApplyListTemplateAnswer(userIni, answer.value_or(std::string()));
    if (!changed.ok()) {
        ShowMessage(this,
                    {"Оформлението не може да бъде записано.\r\n" + FailureReport(changed.error()),
                     "Грешка", MessageIcon::Exclamation});
    } else if (*changed) {
        FillList();
    }
}

// Writes m_lines, so the file gets the lines shown, in their present order, and not the works
// beyond the limit. Without the writer's lock nothing is exported.
void ResultWindow::Export() {
    const auto lock = InstanceLock::TryAcquireWriter(m_catalogue.programFolder);
    if (!lock) {
        ShowMessage(this, {std::string(kWriterBusyText), "Грешка", MessageIcon::Exclamation});
        return;
    }
    // Has to be a named object: a temporary would be destroyed at the end of this statement,
    // before the export.
    const BusyCursor busy;
    DialogSink sink(this);
    (void)ExportResultLines(m_catalogue.programFolder, m_lines, sink);
}

void ResultWindow::OpenSelected() {
    std::optional<size_t> row;
    const QList<QListWidgetItem*> chosen = m_texts->selectedItems();
    // With nothing selected the row stays empty and OpenForReading is still called, to deal with
    // that case itself.
    if (!chosen.isEmpty())
        row = m_list.RowAt(static_cast<size_t>(m_texts->row(chosen.front())));
    DialogSink sink(this);
    OpenForReading(m_catalogue, m_settings, row, sink,
                   [window = QPointer<QWidget>(this)](std::string message) {
                       // The message may come when the window is gone. It is queued to the
                       // application object, which outlives the window, and the QPointer is null
                       // by then instead of dangling.
                       QMetaObject::invokeMethod(
                           QCoreApplication::instance(),
                           [window, message] {
                               ShowMessage(window, {message, "Грешка", MessageIcon::Exclamation});
                           },
                           Qt::QueuedConnection);
                   });
}

bool ResultWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_format || watched == m_format->lineEdit()) &&
        event->type() == QEvent::FocusOut)
        m_extensionChosen(m_format->currentText());
    // A line's whole text as its tool tip, asked for when shown: setting one on each of
    // 10,000 items made the list open a third slower.
    if (watched == m_texts->viewport() && event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // Positions in the event are relative to the viewport, which is what itemAt expects;
        // showText wants screen coordinates.
        if (const QListWidgetItem* item = m_texts->itemAt(help->pos()))
            QToolTip::showText(help->globalPos(), item->text(), m_texts->viewport());
        else
            QToolTip::hideText();
        // Stops the view from handling the same event and replacing the tip. The focus events
        // above are only observed and go on to the base class.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void ResultWindow::ClearBook(const QString& note) {
    m_cover->clear();
    m_bookFacts->clear();
    m_annotation->clear();
    m_bookNote->setText(note);
}

void ResultWindow::LookAtSelected() {
    const QList<QListWidgetItem*> chosen = m_texts->selectedItems();
    // Abandoned before anything else, so a late result cannot fill the pane for another line. This
    // also keeps m_lookRow matched to the book that ShowBook announces.
    m_lookWork.Abandon();
    const std::optional<size_t> row =
        chosen.isEmpty() ? std::nullopt
                         : m_list.RowAt(static_cast<size_t>(m_texts->row(chosen.front())));
    if (!row) {
        ClearBook(QStringLiteral("Изберете произведение от списъка."));
        return;
    }
    m_lookRow = *row;
    const BookSource source = FindBookSource(m_catalogue, m_settings, m_lookRow);
    if (!source.problem.empty()) {
        // A look with a problem and no path goes through ShowBook as well, so bookShown is emitted
        // for a book that could not be found too.
        BookLook look;
        look.info.problem = source.problem;
        ShowBook(look);
        return;
    }
    ClearBook(QStringLiteral("Четене на файла..."));
    // The worker holds only the name; a closed window leaves it to end alone, bounded by the
    // file limits (or never, on a share that stopped answering).
    m_lookWork = RunThenDeliver<BookLook>(
        this,
        [path = source.path, hook = TheLookHook()](const std::atomic<bool>&) {
            if (hook)
                hook();
            return LookAtBookFile(path);
        },
        [this](BookLook look) { ShowBook(look); }, WorkThread::Detached);
}

// Works from the next selection on, since a read already started has its own copy; an empty
// function removes the hook.
void ResultWindow::SetLookHook(LookHook hook) {
    TheLookHook() = std::move(hook);
}

void ResultWindow::ShowBook(const BookLook& look) {
    const BookInfo& info = look.info;
    QPixmap cover;
    if (!info.cover.empty() && cover.loadFromData(reinterpret_cast<const uchar*>(info.cover.data()),
                                                  static_cast<uint>(info.cover.size()))) {
        // The proportions are kept: in a room of 180 by 180 pixels a cover of 600 by 900 becomes
        // 120 by 180. Smaller covers are enlarged the same way.
        m_cover->setPixmap(
            cover.scaled(m_cover->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        // An empty path means no file was read, so nothing is claimed about its cover.
        m_cover->setText(look.path.empty() ? QString() : QStringLiteral("(без корица)"));
    }
    QStringList facts;
    if (!info.genres.empty()) {
        QStringList genres;
        for (const std::string& genre : info.genres) {
            const std::string_view name = Fb2GenreName(genre);
            genres << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        }
        facts << QStringLiteral("Жанрове: ") + genres.join(QStringLiteral(", "));
    }
    if (!look.path.empty())
        facts << FileSizeText(info.fileSize);
    m_bookFacts->setText(facts.join(QLatin1Char('\n')));
    m_annotation->setPlainText(QString::fromStdString(info.annotation));
    QString note = QString::fromStdString(info.problem);
    // A reported problem goes first; this note is for cover bytes that are present but did not
    // decode, which leaves the pixmap null.
    if (note.isEmpty() && !info.cover.empty() && cover.isNull())
        note = QStringLiteral("Корицата не може да бъде показана.");
    m_bookNote->setText(note);
    // Emitted last, so that a listener finds the pane complete.
    emit bookShown(static_cast<qulonglong>(m_lookRow));
}

}  // namespace pf::ui
