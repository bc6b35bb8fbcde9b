#include "ui/result_window.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "results/list_export.h"
#include "results/open_for_reading.h"
#include "ui/dialog_sink.h"
#include "ui/look.h"
#include "ui/message_box.h"

namespace pf::ui {
namespace {

QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

ResultWindow::ResultWindow(Catalogue& catalogue, const Settings& settings,
                           std::function<void(const QString&)> extensionChosen, QWidget* parent)
    : QDialog(parent),
      m_catalogue(catalogue),
      m_settings(settings),
      m_extensionChosen(std::move(extensionChosen)) {
    setObjectName(QStringLiteral("frmResult"));
    setWindowTitle(FromView(kResultWindowTitle));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setFixedSize(TwipSize(11295, 7200));
    SetBackground(this, kWindowColour);

    m_texts = new QListWidget(this);
    m_texts->setObjectName(QStringLiteral("lstTexts"));
    m_texts->setGeometry(TwipRect(120, 120, 8535, 6960));
    m_texts->setSortingEnabled(false);
    m_texts->setUniformItemSizes(true);

    const int x = 8835;
    auto* open = MakeButton(this, QStringLiteral("cmdOpenText"),
                            QStringLiteral("Зареждане за четене"), TwipRect(x, 120, 2295, 495));
    auto* exportButton =
        MakeButton(this, QStringLiteral("cmdExport"), QStringLiteral("Експортиране на списъка"),
                   TwipRect(x, 600, 2295, 495));
    auto* edit = MakeButton(this, QStringLiteral("Command2"), QStringLiteral("Настройки..."),
                            TwipRect(x, 1080, 2295, 495));

    MakeLabel(this, QStringLiteral("Разширение на файла:"), TwipRect(x, 1740, 2295, 255));
    m_format = new QComboBox(this);
    m_format->setObjectName(QStringLiteral("cboFormat"));
    m_format->setGeometry(TwipRect(x, 2000, 2295, 315));
    m_format->setEditable(true);
    m_format->setInsertPolicy(QComboBox::NoInsert);
    for (std::string_view extension : kReadingExtensions)
        m_format->addItem(FromView(extension));
    m_format->setCurrentText(QString::fromStdString(m_settings.extension));
    // Typed keys never change the box; choosing from its list does.
    m_format->lineEdit()->setReadOnly(true);
    m_format->installEventFilter(this);
    m_format->lineEdit()->installEventFilter(this);
    connect(m_format, &QComboBox::activated, this,
            [this] { m_extensionChosen(m_format->currentText()); });

    MakeLabel(this, QStringLiteral("Сортиране"), TwipRect(x, 2520, 2295, 255), true);
    m_sort = new QButtonGroup(this);
    for (size_t i = 0; i < kSortOptionCount; ++i) {
        auto* option = new QRadioButton(FromView(kSortCaptions[i]), this);
        option->setObjectName(QStringLiteral("optSort%1").arg(i));
        option->setGeometry(TwipRect(x, 2790 + 270 * static_cast<int>(i), 2295, 255));
        m_sort->addButton(option, static_cast<int>(i));
    }
    auto* close = MakeButton(this, QStringLiteral("cmdExit"),
                             QStringLiteral("Затваряне на списъка"), TwipRect(x, 6585, 2295, 495));

    connect(open, &QPushButton::clicked, this, &ResultWindow::OpenSelected);
    connect(m_texts, &QListWidget::itemDoubleClicked, this, &ResultWindow::OpenSelected);
    connect(exportButton, &QPushButton::clicked, this, &ResultWindow::Export);
    connect(edit, &QPushButton::clicked, this, &ResultWindow::EditTemplate);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_sort, &QButtonGroup::idClicked, this, &ResultWindow::SortBy);

    DialogSink sink(this);
    m_list = OpenResultList(m_catalogue, m_catalogue.decimalSeparator, sink);
    FillList();
}

void ResultWindow::FillList() {
    m_texts->clear();
    m_lines = pf::FillList(m_list, m_catalogue, m_settings);
    QStringList shown;
    shown.reserve(static_cast<qsizetype>(m_lines.size()));
    for (const std::string& line : m_lines)
        shown << QString::fromStdString(line);
    m_texts->addItems(shown);
}

void ResultWindow::SortBy(int option) {
    if (option < 0 || static_cast<size_t>(option) >= kSortOptionCount)
        return;
    if (QAbstractButton* button = m_sort->button(option); !button->isChecked())
        button->setChecked(true);
    m_texts->clear();
    m_list.SortBy(static_cast<SortOption>(option));
    FillList();
}

void ResultWindow::EditTemplate() {
    const std::string userIni = m_catalogue.UserIniPath();
    const auto answer =
        AskText(this, {std::string(kListTemplatePrompt), std::string(kListTemplateTitle),
                       StoredListTemplate(userIni)});
    const auto changed = ApplyListTemplateAnswer(userIni, answer.value_or(std::string()));
    if (!changed.ok()) {
        ShowMessage(this,
                    {"Оформлението не може да бъде записано.\r\n" + FailureReport(changed.error()),
                     "Грешка", MessageIcon::Exclamation});
    } else if (*changed) {
        FillList();
    }
}

void ResultWindow::Export() {
    DialogSink sink(this);
    (void)ExportResultLines(m_catalogue.programFolder, m_lines, sink);
}

void ResultWindow::OpenSelected() {
    std::optional<size_t> row;
    const QList<QListWidgetItem*> chosen = m_texts->selectedItems();
    if (!chosen.isEmpty())
        row = m_list.RowAt(static_cast<size_t>(m_texts->row(chosen.front())));
    DialogSink sink(this);
    OpenForReading(m_catalogue, m_settings, row, sink);
}

bool ResultWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_format || watched == m_format->lineEdit()) &&
        event->type() == QEvent::FocusOut)
        m_extensionChosen(m_format->currentText());
    return QDialog::eventFilter(watched, event);
}

}  // namespace pf::ui
