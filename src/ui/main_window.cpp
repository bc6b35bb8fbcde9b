/*
 * Runs the main window: it finds the controls the layout built, keeps the settings equal to what
 * they show, and starts filtering, export and transfer. An edited control writes its value
 * straight into m_settings; an edited criterion also disables the result buttons and schedules a
 * count on a worker thread, which delivers its text to the window. That worker reads the
 * catalogue, so StopLiveCount comes before the actions that use or change it. Actions that write
 * in the program folder first take the writer lock. The ways of closing meet in Exit, which runs
 * once.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <algorithm>

#include "base/numbers.h"
#include "base/text.h"
#include "config/criteria_fields.h"
#include "filter/filter_run.h"
#include "naming/templates.h"
#include "platform/instance_lock.h"
#include "platform/locale.h"
#include "platform/packer.h"
#include "platform/paths.h"
#include "platform/program_folder.h"
#include "results/list_export.h"
#include "transfer/transfer_plan.h"
#include "ui/country_picker.h"
#include "ui/desktop_opener.h"
#include "ui/dialog_sink.h"
#include "ui/directory_chooser.h"
#include "ui/export_progress.h"
#include "ui/help_window.h"
#include "ui/look.h"
#include "ui/main_window_layout.h"
#include "ui/message_box.h"
#include "ui/progress_window.h"
#include "ui/reader_catalogue_page.h"
#include "ui/result_window.h"
#include "ui/transfer_plan_window.h"
#include "ui/widgets.h"

namespace pf::ui {
namespace {

// Empty: the desktop's opener.
std::function<void(const QString&)>& LinkOpener() {
    static std::function<void(const QString&)> opener;
    return opener;
}

MainWindow::CountHook& LiveCountHook() {
    // StartLiveCount copies the hook into the worker, so a new one takes effect from the next
    // count on.
    static MainWindow::CountHook hook;
    return hook;
}

constexpr char kSavedFiltersTitle[] = "Запазени филтри";

// A control the layout made; a name it does not know is a bug.
template <class T>
T* Control(const QWidget* window, const QString& name) {
    // Searches the whole tree below the window, so a control is found on whichever page it lies.
    // The assertion is active in debug builds.
    T* control = window->findChild<T*>(name);
    Q_ASSERT_X(control != nullptr, "main window", qPrintable(name));
    return control;
}

// The program's title; a program folder other than the user's default is named in it, so that
// two copies over two folders are told apart.
QString TitleFor(const std::string& programFolder) {
    QString title = QStringLiteral("pavrenta.filter v") + QStringLiteral(PF_VERSION) +
                    QStringLiteral(" - декември 2022");
    // Both folders go through InternalPath before the comparison, so that two notations of one
    // folder do not count as different.
    const std::string standard =
        InternalPath(UserDataFolder(FolderSources::FromSystem(std::string())));
    if (!programFolder.empty() && InternalPath(programFolder) != standard)
        title += QStringLiteral(" - ") + QString::fromStdString(NativePath(programFolder));
    return title;
}

}  // namespace

// The order matters: the controls must exist before FindControls, be found before they are
// connected, and be connected before Start fills them. The count timer has to stand before Start
// too, because filling a criterion field schedules a count.
MainWindow::MainWindow(Catalogue& catalogue, Settings& settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_catalogue(catalogue),
      m_settings(settings) {
    setObjectName(QStringLiteral("frmMain"));
    setFixedSize(TwipSize(11295, 8535));
    SetBackground(this, kWindowColour);

    const MainLayout layout = BuildMainLayout(this);
    m_tabs = layout.tabs;
    m_pages = layout.pages;
    // Below the folders and the format, above the options of what is downloaded.
    m_readerCatalogue = new ReaderCataloguePage(m_catalogue, m_settings, m_tabs->widget(0));
    m_readerCatalogue->setGeometry(TwipRect(240, 5385, 7815, 1545));
    FindControls();
    ConnectControls();
    BindSettings();
    // A zero wait: the first key counts at once, and the edits of one turn of the event loop
    // (a cleared form, a loaded filter) make one count.
    m_countTimer = new QTimer(this);
    m_countTimer->setSingleShot(true);
    m_countTimer->setInterval(0);
    connect(m_countTimer, &QTimer::timeout, this, &MainWindow::StartLiveCount);
    // Read once and kept, as the count is formatted anew after every edit of a criterion.
    m_groupSeparator = QString::fromStdString(UserGroupSeparator());
    // Installed on the application, so keys are seen before the focused control handles them;
    // eventFilter then picks out those of this window.
    qApp->installEventFilter(this);
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Remembers the last template box that had the focus and does not forget it when the focus
        // moves on, because InsertTag needs it after a tag has been clicked. The focus may lie on
        // the line edit inside the box, hence the ancestor test.
        for (QComboBox* box : {m_input, m_output}) {
            if (now != nullptr && (now == box || box->isAncestorOf(now)))
                m_activeTemplateBox = box;
        }
    });
    Start();
}

MainWindow::~MainWindow() {
    // The worker holds a reference to the catalogue, so it has to end before the window's owner
    // can let go of either.
    StopLiveCount();
    // The application outlives the window and keeps sending it focus and key events.
    disconnect(m_focusWatch);
    qApp->removeEventFilter(this);
}

// The names are a contract with the layout, which gives its controls the same object names.
void MainWindow::FindControls() {
    for (int i = 0; i < kTabCount; ++i)
        m_tabButtons[i] = Control<QPushButton>(this, QStringLiteral("cmdTab%1").arg(i));
    for (int i = 0; i < kFilterPages; ++i)
        m_pageButtons[i] = Control<QPushButton>(this, QStringLiteral("cmdFilterTab%1").arg(i));
    m_filter = Control<QPushButton>(this, QStringLiteral("cmdFilter"));
    m_clearFilter = Control<QPushButton>(this, QStringLiteral("cmdClearFilter"));
    m_showResult = Control<QPushButton>(this, QStringLiteral("cmdShowResult"));
    m_list = Control<ReleaseButton>(this, QStringLiteral("cmdList"));
    m_copy = Control<QPushButton>(this, QStringLiteral("cmdCopy"));
    m_names = Control<QPushButton>(this, QStringLiteral("cmdNames"));
    m_liveCount = Control<QLabel>(this, QStringLiteral("lblLiveCount"));
    m_savedFilters = Control<QComboBox>(this, QStringLiteral("cboSavedFilters"));
    m_filterActions = {Control<QPushButton>(this, QStringLiteral("cmdLoadFilter")),
                       Control<QPushButton>(this, QStringLiteral("cmdRenameFilter")),
                       Control<QPushButton>(this, QStringLiteral("cmdDeleteFilter"))};
    m_exit = Control<QPushButton>(this, QStringLiteral("cmdExit"));
    m_libraryLink = Control<QLabel>(this, QStringLiteral("lblPavrenta"));
    m_labelsLink = Control<QLabel>(this, QStringLiteral("lblLabels"));

    m_dirSource = Control<QLineEdit>(this, QStringLiteral("txtDirSource"));
    m_dirTarget = Control<QLineEdit>(this, QStringLiteral("txtDirTarget"));
    m_format = Control<QComboBox>(this, QStringLiteral("cboFormat"));
    m_packFB2 = Control<QCheckBox>(this, QStringLiteral("chkPackFB2"));
    m_convertEPUB = Control<QCheckBox>(this, QStringLiteral("chkConvertEPUB"));
    m_copyDoubled = Control<QCheckBox>(this, QStringLiteral("chkCopyDoubled"));
    m_moveFiles = Control<QCheckBox>(this, QStringLiteral("chkMoveFiles"));
    m_input = Control<QComboBox>(this, QStringLiteral("txtInput"));
    m_output = Control<QComboBox>(this, QStringLiteral("txtOutput"));
    m_inputTransliterate = Control<QCheckBox>(this, QStringLiteral("chkInputTransliterate"));
    m_inputSpaceReplace = Control<QCheckBox>(this, QStringLiteral("chkInputSpaceReplace"));
    m_outputTransliterate = Control<QCheckBox>(this, QStringLiteral("chkOutputTransliterate"));
    m_outputSpaceReplace = Control<QCheckBox>(this, QStringLiteral("chkOutputSpaceReplace"));
    for (int i = 0; i < kTagCount; ++i)
        m_tags[static_cast<size_t>(i)] = Control<QLabel>(this, QStringLiteral("lblTag%1").arg(i));

    // optChoice(0..3): the group keeps one chosen and gives its number.
    m_choice = new QButtonGroup(this);
    // The button's number is the value kept in Settings::fileChoice, so the order of the options
    // must not change.
    for (int i = 0; i < 4; ++i)
        m_choice->addButton(Control<QRadioButton>(this, QStringLiteral("optChoice%1").arg(i)), i);
}

void MainWindow::ConnectControls() {
    // Click labels are looked up by name at this point and not kept in a member, unlike most
    // buttons.
    auto onClick = [this](const QString& name, auto reaction) {
        connect(Control<ClickLabel>(this, name), &ClickLabel::clicked, this, reaction);
    };
    onClick(QStringLiteral("lblPavrenta"), [this] { OpenLink(m_libraryLink); });
    onClick(QStringLiteral("lblLabels"), [this] { OpenLink(m_labelsLink); });
    onClick(QStringLiteral("cmdChoiceSource"), [this] { ChooseFolder(m_dirSource); });
    onClick(QStringLiteral("cmdChoiceTarget"), [this] { ChooseFolder(m_dirTarget); });
    for (int i = 0; i < kTagCount; ++i)
        onClick(QStringLiteral("lblTag%1").arg(i), [this, i] { InsertTag(i); });
    for (const PickerRow& picker : Pickers()) {
        // The row is captured by value, so the handler does not depend on the loop's reference.
        onClick(QString::fromLatin1(picker.name), [this, picker] {
            GetCountry(this, Field(picker.field), m_catalogue.MainIniPath(), picker.section,
                       picker.column);
        });
    }

    for (int i = 0; i < kTabCount; ++i)
        connect(m_tabButtons[i], &QPushButton::clicked, this, [this, i] { ShowTab(i); });
    for (int i = 0; i < kFilterPages; ++i)
        connect(m_pageButtons[i], &QPushButton::clicked, this, [this, i] { ShowFilterPage(i); });
    connect(m_filter, &QPushButton::clicked, this, &MainWindow::RunFilter);
    connect(m_clearFilter, &QPushButton::clicked, this, &MainWindow::ClearFilter);
    connect(m_showResult, &QPushButton::clicked, this, &MainWindow::ShowResult);
    // This button reports the keys held at release, which a plain clicked signal does not carry;
    // Ctrl selects the other form of the list.
    connect(m_list, &ReleaseButton::leftReleased, this, [this](Qt::KeyboardModifiers modifiers) {
        ExportFromMain(modifiers.testFlag(Qt::ControlModifier) ? ExportForm::MobiPaths
                                                               : ExportForm::List);
    });
    connect(m_copy, &QPushButton::clicked, this, &MainWindow::StartTransfer);
    connect(m_names, &QPushButton::clicked, this, &MainWindow::ShowNames);
    connect(Control<QPushButton>(this, QStringLiteral("cmdSaveFilter")), &QPushButton::clicked,
            this, &MainWindow::SaveFilter);
    connect(m_filterActions[0], &QPushButton::clicked, this, &MainWindow::LoadFilter);
    connect(m_filterActions[1], &QPushButton::clicked, this, &MainWindow::RenameFilter);
    connect(m_filterActions[2], &QPushButton::clicked, this, &MainWindow::DeleteFilter);
    connect(m_exit, &QPushButton::clicked, this, &MainWindow::Exit);
}

// Each helper ties a control to one member of Settings through a pointer to member. The link runs
// from control to settings; the way back is ShowSettings, whose calls come through these same
// handlers.
void MainWindow::BindSettings() {
    auto bindText = [this](QLineEdit* box, std::string Settings::*member) {
        connect(box, &QLineEdit::textChanged, this,
                [this, member](const QString& text) { m_settings.*member = text.toStdString(); });
    };
    auto bindCombo = [this](QComboBox* box, std::string Settings::*member) {
        connect(box, &QComboBox::currentTextChanged, this,
                [this, member](const QString& text) { m_settings.*member = text.toStdString(); });
    };
    auto bindCheck = [this](QCheckBox* box, bool Settings::*member) {
        connect(box, &QCheckBox::toggled, this,
                [this, member](bool on) { m_settings.*member = on; });
    };
    bindText(m_dirSource, &Settings::dirSource);
    bindText(m_dirTarget, &Settings::dirTarget);
    bindCombo(m_format, &Settings::extension);
    bindCombo(m_input, &Settings::sourceFormat);
    bindCombo(m_output, &Settings::targetFormat);
    bindCheck(m_inputTransliterate, &Settings::sourceTransliterate);
    bindCheck(m_inputSpaceReplace, &Settings::sourceSpaceReplace);
    bindCheck(m_outputTransliterate, &Settings::targetTransliterate);
    bindCheck(m_outputSpaceReplace, &Settings::targetSpaceReplace);
    bindCheck(m_copyDoubled, &Settings::copyDoubledFiles);
    bindCheck(m_moveFiles, &Settings::moveFiles);
    bindCheck(m_packFB2, &Settings::compressFB2);
    bindCheck(m_convertEPUB, &Settings::convertFB2ToEPUB);
    // A book is packed or converted, not both: ticking one unticks the other.
    connect(m_packFB2, &QCheckBox::toggled, this, [this](bool on) {
        // Unticking does nothing to the other box, so both may be off; it also ends the exchange
        // after one step, since the box switched off here sends its own signal.
        if (on)
            m_convertEPUB->setChecked(false);
    });
    connect(m_convertEPUB, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            m_packFB2->setChecked(false);
    });
    connect(m_choice, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        // A change of option sends two signals, one for the button going off and one for the
        // button coming on; the second carries the new number.
        if (on)
            m_settings.fileChoice = id;
    });
    connect(m_format, &QComboBox::currentTextChanged, this, &MainWindow::UpdatePackVisibility);

    for (const CriterionField& field : CriterionFields()) {
        if (field.kind == FieldKind::Check) {
            connect(CheckOf(field), &QCheckBox::toggled, this,
                    [this, member = field.check](bool on) {
                        // The value is stored first; the marks read the controls, and the count
                        // reads the settings when its timer fires.
                        m_settings.criteria.*member = on;
                        UpdateCriteriaMarks();
                        ScheduleLiveCount();
                    });
        } else {
            connect(FieldOf(field), &QLineEdit::textChanged, this,
                    [this, member = field.text](const QString& text) {
                        m_settings.criteria.*member = text.toStdString();
                        UpdateCriteriaMarks();
                        ScheduleLiveCount();
                    });
        }
    }
}

// Fills the lists before loading the settings. The change signals of the boxes write into
// m_settings, so filling them afterwards would replace the loaded templates and format with the
// first entries.
void MainWindow::Start() {
    for (QLabel* label : findChildren<QLabel*>()) {
        // 30 twips are 2 pixels at 96 dpi. The move is relative, so a second run would shift the
        // shadows again.
        if (label->property("tag").toString() == QLatin1String("shadow"))
            label->move(label->pos() + QPoint(Twips(30), Twips(30)));
    }
    setWindowTitle(TitleFor(m_catalogue.programFolder));

    for (QComboBox* box : {m_input, m_output}) {
        box->clear();
        // Entry 0 is the empty template, entry 1 the default and entry 2 the grouped one; the
        // index 1 used below relies on this order.
        box->addItem(QString());
        box->addItem(QString::fromUtf8(DefaultNameTemplate.data(), DefaultNameTemplate.size()));
        box->addItem(QString::fromUtf8(GroupNameTemplate.data(), GroupNameTemplate.size()));
        box->setCurrentIndex(0);
    }
    m_format->clear();
    for (std::string_view format : kExtensionChoices)
        m_format->addItem(
            QString::fromLatin1(format.data(), static_cast<qsizetype>(format.size())));
    m_format->setCurrentIndex(0);

    DisableResultButtons(true);
    m_settings = LoadSettings(m_catalogue.UserIniPath(), m_catalogue.programFolder);
    ShowSettings();
    // The target needs a layout for its names, so an empty one becomes the default template; the
    // source may stay empty.
    if (m_output->currentText().isEmpty())
        m_output->setCurrentIndex(1);
    if (!FindPacker(m_catalogue.programFolder)) {
        // Unticked before it is disabled, so that the toggled signal also clears a loaded
        // compressFB2.
        m_packFB2->setChecked(false);
        m_packFB2->setEnabled(false);
    }
    // Called directly, because the format's signal does not come when the loaded format equals the
    // one already shown.
    UpdatePackVisibility();
    ShowFilterPage(0);
    ShowTab(0);
    FillSavedFilters(QString());
    ScheduleLiveCount();
    FitMainWindowOnScreen(this, {m_tabs, m_pages});
    // The first Tab stop is the link above the buttons; Enter at start still applies the filter.
    // After the fit: a control moved into a scroll area loses the focus.
    m_filter->setFocus(Qt::OtherFocusReason);
}

// Picks the list entry that holds the text, so the list shows it chosen; else types it in.
static void SetComboText(QComboBox* box, const std::string& text) {
    // setCurrentText on an editable box changes the text but not the chosen entry, which is why
    // the list is searched first.
    const int entry = box->findText(QString::fromStdString(text), Qt::MatchExactly);
    if (entry >= 0)
        box->setCurrentIndex(entry);
    else
        box->setCurrentText(QString::fromStdString(text));
}

void MainWindow::ShowSettings() {
    // A copy, because the setters below write into m_settings through their signals. Ticking the
    // pack box, for example, can untick the convert box and clear convertFB2ToEPUB before its
    // loaded value has been read.
    const Settings s = m_settings;
    m_dirSource->setText(QString::fromStdString(s.dirSource));
    m_dirTarget->setText(QString::fromStdString(s.dirTarget));
    SetComboText(m_format, s.extension);
    SetComboText(m_input, s.sourceFormat);
    m_inputTransliterate->setChecked(s.sourceTransliterate);
    m_inputSpaceReplace->setChecked(s.sourceSpaceReplace);
    SetComboText(m_output, s.targetFormat);
    m_outputTransliterate->setChecked(s.targetTransliterate);
    m_outputSpaceReplace->setChecked(s.targetSpaceReplace);
    m_copyDoubled->setChecked(s.copyDoubledFiles);
    m_moveFiles->setChecked(s.moveFiles);
    m_packFB2->setChecked(s.compressFB2);
    // Last, so that where a hand-edited file has both, converting wins.
    m_convertEPUB->setChecked(s.convertFB2ToEPUB);
    // A hand-edited choice outside 0 to 3 falls back to the first option.
    QAbstractButton* option = m_choice->button(s.fileChoice);
    (option != nullptr ? option : m_choice->button(0))->setChecked(true);
    // Read back from the group, since ticking an option that is already on sends no signal: with 7
    // in the file and option 0 chosen, the setting would otherwise stay 7.
    m_settings.fileChoice = m_choice->checkedId();
    m_libraryLink->setText(QString::fromStdString(s.libraryAddress));
    m_labelsLink->setText(QString::fromStdString(s.libraryAddress) + QStringLiteral("/texts"));
    ShowCriteria();
}

void MainWindow::ShowCriteria() {
    ShowCriteria(m_settings.criteria);
}

void MainWindow::ShowCriteria(const Criteria& criteria) {
    // The argument may be m_settings.criteria itself, which the field signals change during the
    // loop.
    const Criteria c = criteria;
    for (const CriterionField& field : CriterionFields()) {
        if (field.kind == FieldKind::Check)
            CheckOf(field)->setChecked(c.*field.check);
        else
            FieldOf(field)->setText(QString::fromStdString(c.*field.text));
    }
}

// Returns null for an unknown name. Callers here and of the two lookups below use the result
// unchecked, so every row of CriterionFields needs a control of that name and kind.
QLineEdit* MainWindow::Field(const char* name) const {
    return findChild<QLineEdit*>(QString::fromLatin1(name));
}

QLineEdit* MainWindow::FieldOf(const CriterionField& field) const {
    return findChild<QLineEdit*>(QString::fromLatin1(field.control));
}

QCheckBox* MainWindow::CheckOf(const CriterionField& field) const {
    return findChild<QCheckBox*>(QString::fromLatin1(field.control));
}

void MainWindow::ShowTab(int index) {
    for (int j = 0; j < kTabCount; ++j) {
        if (j == index) {
            SetButtonColour(m_tabButtons[j], kFrontColour);
            m_tabs->setCurrentIndex(j);
        } else {
            // The exit button is not among the recoloured ones, so its colour serves as the plain
            // button colour.
            SetButtonColour(m_tabButtons[j], ButtonColour(m_exit));
        }
    }
}

void MainWindow::ShowFilterPage(int index) {
    for (int j = 0; j < kFilterPages; ++j) {
        if (j == index) {
            SetButtonColour(m_pageButtons[j], kFrontColour);
            m_pages->setCurrentIndex(j);
        } else {
            SetButtonColour(m_pageButtons[j], ButtonColour(m_exit));
        }
    }
}

int MainWindow::FrontTab() const {
    return m_tabs->currentIndex();
}

int MainWindow::FrontFilterPage() const {
    return m_pages->currentIndex();
}

// Any edit makes the last result outdated, so the result buttons go off first. Then the pages with
// a set criterion get a bold button, and the filter tab gets one if at least one page has: a
// single author on one page makes two buttons bold.
void MainWindow::UpdateCriteriaMarks() {
    DisableResultButtons(true);
    std::array<bool, kFilterPages> filled{};
    for (const CriterionField& field : CriterionFields()) {
        const bool set = field.kind == FieldKind::Check ? CheckOf(field)->isChecked()
                                                        : !FieldOf(field)->text().isEmpty();
        if (set)
            filled[static_cast<size_t>(field.page)] = true;
    }
    bool any = false;
    for (int i = 0; i < 6; ++i) {
        QFont font = m_pageButtons[i]->font();
        font.setBold(filled[static_cast<size_t>(i)]);
        m_pageButtons[i]->setFont(font);
        any = any || filled[static_cast<size_t>(i)];
    }
    QFont font = m_tabButtons[2]->font();
    font.setBold(any);
    m_tabButtons[2]->setFont(font);
}

void MainWindow::DisableResultButtons(bool disable) {
    // Whatever the argument, this also enables the window itself, which ends the disabled state
    // that RunFilter sets.
    setEnabled(true);
    // The cast gives the list one element type, as m_list is of a derived class.
    for (QPushButton* button : {m_showResult, static_cast<QPushButton*>(m_list), m_copy, m_names})
        button->setEnabled(!disable);
}

void MainWindow::ClearFilter() {
    DisableResultButtons(true);
    // The translator fields too, so that clearing leaves no criterion behind.
    for (const CriterionField& field : CriterionFields()) {
        // A field that changes sends its signal and restarts the zero timer, so clearing many
        // fields leads to one count. On an already empty form no signal comes, which is why the
        // result buttons are disabled separately above.
        if (field.kind == FieldKind::Check)
            CheckOf(field)->setChecked(false);
        else
            FieldOf(field)->clear();
    }
}

void MainWindow::InsertTag(int index) {
    // No template box has had the focus yet, so there is no place to insert at.
    if (m_activeTemplateBox == nullptr || index < 0 || index >= 20)
        return;
    QLineEdit* edit = m_activeTemplateBox->lineEdit();
    if (edit == nullptr)
        return;
    const QString text = edit->text();
    const QString tag = m_tags[static_cast<size_t>(index)]->text();
    // A selection is replaced, otherwise the tag goes in at the caret: "AB" with the caret at 1
    // and the tag "<SN>" becomes "A<SN>B".
    const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    const int length = edit->hasSelectedText() ? static_cast<int>(edit->selectedText().size()) : 0;
    edit->setText(text.left(start) + tag + text.mid(start + length));
    // setText moves the caret to the end; it belongs right after the tag, here at 1 + 4 = 5, so
    // that several tags can be clicked in a row.
    edit->setCursorPosition(start + static_cast<int>(tag.size()));
}

void MainWindow::UpdatePackVisibility() {
    const bool fb2 = m_format->currentText() == QLatin1String(".fb2");
    // The boxes are just hidden; their ticks, and the settings behind them, survive a change of
    // format and back.
    m_packFB2->setVisible(fb2);
    m_convertEPUB->setVisible(fb2);
}

void MainWindow::ChooseFolder(QLineEdit* box) {
    // Closing the chooser without a choice leaves the box as it was. A new text reaches the
    // settings through the box's own signal.
    if (const auto folder = DirectoryChooser::Choose(this, box->text()))
        box->setText(*folder);
}

void MainWindow::SetLinkOpener(std::function<void(const QString&)> opener) {
    LinkOpener() = std::move(opener);
}

void MainWindow::OpenLink(const QLabel* link) {
    if (link->text().isEmpty())
        return;
    if (LinkOpener())
        LinkOpener()(link->text());
    else
        OpenOnDesktop(this, link->text(), QString::fromLatin1(kProgramTitle));
}

void MainWindow::ShowHelp() {
    HelpWindow help(this);
    help.exec();
}

void MainWindow::RunFilter() {
    // The check gives a message when something is wrong and nothing when the dates are good.
    if (const auto wrongDates = CheckAddedDates(m_settings.criteria)) {
        ShowMessage(this, *wrongDates);
        // The date fields are on page "Година": bring it forward, marked as a click on its
        // button marks it, with the caret in the first date.
        ShowTab(2);
        ShowFilterPage(3);
        Field("txtAddedBegin")->setFocus(Qt::OtherFocusReason);
        return;
    }
    // After this no worker reads the catalogue while the filter runs over it.
    StopLiveCount();
    setEnabled(false);
    // The pf:: is needed, as the plain name would mean this member function.
    const FilterOutcome outcome = pf::RunFilter(m_catalogue, m_settings.criteria);
    // A negative total is raised to 0 before the cast, which would turn -1 into a number of twenty
    // digits.
    ShowLiveCount(SelectedText(static_cast<uint64_t>(std::max(outcome.matchTotal, 0))));
    // The run may have emptied a date field that held its default.
    for (const CriterionField& field : CriterionFields()) {
        if (field.kind != FieldKind::Date)
            continue;
        // Copied, because setText below writes to the same member through the field's signal.
        const std::string text = m_settings.criteria.*field.text;
        if (FieldOf(field)->text().toStdString() != text)
            FieldOf(field)->setText(QString::fromStdString(text));
    }
    // Has to follow the loop: a date field changed there disables the result buttons again through
    // its signal. This call also enables the window before the message is shown.
    DisableResultButtons(false);
    ShowMessage(this, outcome.message);
}
// The writer lock of the program folder, or a message that another copy writes there.
std::optional<InstanceLock> MainWindow::HoldWriterLock() {
    // The caller keeps the returned lock in a local variable until its writing is done.
    auto lock = InstanceLock::TryAcquireWriter(m_catalogue.programFolder);
    if (!lock)
        ShowMessage(this, {std::string(kWriterBusyText), "Грешка", MessageIcon::Exclamation});
    return lock;
}

void MainWindow::StartTransfer() {
    StopLiveCount();
    const auto lock = HoldWriterLock();
    if (!lock)
        return;
    setEnabled(false);
    hide();
    bool quitting = false;
    {
        ProgressWindow progress(m_catalogue, m_settings, this);
        progress.Run();
        quitting = progress.Quitting();
    }
    // Quitting during the run ended it; the window stays closed.
    if (m_exited || quitting)
        return;
    setEnabled(true);
    show();
}

void MainWindow::ShowResult() {
    StopLiveCount();
    // Declared outside the block, so the window outlives the wait cursor; the cursor must be gone
    // before exec, or it would stay over the open window.
    std::unique_ptr<ResultWindow> result;
    {
        const BusyCursor busy;  // building up to 10000 lines takes a moment
        result = std::make_unique<ResultWindow>(
            m_catalogue, m_settings,
            [this](const QString& extension) { m_format->setCurrentText(extension); }, this);
    }
    result->exec();
}

void MainWindow::ExportFromMain(ExportForm form) {
    // The list is written from the catalogue by another worker, so the count is ended before the
    // lock is tried.
    StopLiveCount();
    const auto lock = HoldWriterLock();
    if (!lock)
        return;
    ExportWithProgress(this, m_catalogue, m_settings, form);
}

void MainWindow::Exit() {
    // The exit button, Esc and closing the window all lead here, and the close calls below may do
    // so again. The flag is set before the message, whose event loop could deliver another
    // request.
    if (m_exited)
        return;
    m_exited = true;
    StopLiveCount();
    m_readerCatalogue->Close();
    // The profile functions would lose the settings without a word; say so instead.
    if (const Status saved = SaveSettings(m_catalogue.UserIniPath(), m_settings); !saved) {
        ShowMessage(this, {"Настройките не могат да бъдат записани във файла "
                           "\"pavrenta.filter.user.ini\".\r\n" +
                               FailureReport(saved.error()),
                           "Грешка", MessageIcon::Exclamation});
    }
    qApp->removeEventFilter(this);
    // Other visible windows are closed first; the signal comes last, when the settings are written
    // and the workers have ended.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != this && window->isVisible())
            window->close();
    }
    hide();
    emit exited();
}

void MainWindow::SetLiveCountHook(CountHook hook) {
    LiveCountHook() = std::move(hook);
}

QString MainWindow::LiveCountText() const {
    // The tool tip holds the full text, while the label may show it shortened.
    return m_liveCount->toolTip();
}

bool MainWindow::LiveCountRunning() const {
    const auto running = [](const BackgroundWork& work) { return work.Running(); };
    // True while a count is waiting for its timer, running, or given up but not yet ended.
    return m_countTimer->isActive() || m_count.Running() ||
           std::any_of(m_abandonedCounts.begin(), m_abandonedCounts.end(), running);
}

void MainWindow::ScheduleLiveCount() {
    // The running count is for criteria that no longer stand.
    AbandonLiveCount();
    // Starting a timer that already runs restarts it, so a burst of edits ends in a single
    // StartLiveCount.
    m_countTimer->start();
}

void MainWindow::AbandonLiveCount() {
    // Ended workers are dropped here, so the list does not grow with every key typed.
    std::erase_if(m_abandonedCounts, [](const BackgroundWork& work) { return !work.Running(); });
    if (m_count.Running()) {
        m_count.Abandon();
        // Abandoning does not wait, and the worker may still be reading the catalogue; it is kept
        // so that StopLiveCount can wait for it.
        m_abandonedCounts.push_back(std::move(m_count));
    }
    m_count = BackgroundWork();
}

void MainWindow::StartLiveCount() {
    // An abandoned count gives up at its next check; the new one need not wait for it.
    AbandonLiveCount();
    // A local reference lets the worker's function do without the window pointer. The criteria are
    // copied, since the user may edit them while the count runs.
    const Catalogue& catalogue = m_catalogue;
    m_count = RunThenDeliver<CountOutcome>(
        this,
        [&catalogue, criteria = m_settings.criteria,
         hook = LiveCountHook()](const std::atomic<bool>& stop) {
            if (hook)
                hook(stop);
            return CountMatches(catalogue, criteria, &stop);
        },
        [this](CountOutcome outcome) {
            switch (outcome.end) {
                case CountOutcome::End::Counted:
                    ShowLiveCount(SelectedText(static_cast<uint64_t>(outcome.selected)));
                    break;
                case CountOutcome::End::WrongDates:
                    ShowLiveCount(QStringLiteral("Неправилна дата на добавяне"));
                    break;
                // A stopped count has no valid number, so the label keeps its text.
                case CountOutcome::End::Stopped:
                    break;
            }
        });
}

// When this returns, no count is pending or reading the catalogue. The timer goes first so that it
// cannot start a new one; the current count then joins the abandoned ones, and they are waited for
// together. This blocks the window until the workers give up.
void MainWindow::StopLiveCount() {
    m_countTimer->stop();
    AbandonLiveCount();
    for (BackgroundWork& work : m_abandonedCounts)
        work.AbandonAndWait();
    m_abandonedCounts.clear();
}

QString MainWindow::SelectedText(uint64_t selected) const {
    return QStringLiteral("Избрани: %1 от %2")
        .arg(GroupedText(selected), GroupedText(m_catalogue.works.WorkCount()));
}

QString MainWindow::GroupedText(uint64_t count) const {
    return QString::fromStdString(GroupedCount(count, m_groupSeparator.toStdString()));
}

void MainWindow::ShowLiveCount(const QString& text) {
    // Always the window's size: a count too wide for its place drops its first word, and the
    // whole text stays in the tool tip.
    QString shown = text;
    const QFontMetrics metrics(m_liveCount->font());
    const QString prefix = QStringLiteral("Избрани: ");
    // "Избрани: 5 от 9" becomes "5 от 9" when it is too wide. The message about a wrong date has
    // no such prefix and is left whole.
    if (metrics.horizontalAdvance(shown) > m_liveCount->width() && shown.startsWith(prefix))
        shown = shown.mid(prefix.size());
    m_liveCount->setText(shown);
    m_liveCount->setToolTip(text);
    // Sends the full text, not the shortened one.
    emit liveCountShown(text);
}

void MainWindow::ShowFiltersError(const Error& error) {
    // These two numbers concern the name the user gave, and their description is shown as it is;
    // other errors are reported as trouble with the file.
    const bool ofTheName = error.number == static_cast<int>(ErrorNumber::TypeMismatch) ||
                           error.number == static_cast<int>(ErrorNumber::IndexOutOfRange);
    const std::string text = ofTheName ? error.description
                                       : "Файлът \"" + std::string(kFiltersFileName) +
                                             "\" не може да бъде прочетен или записан.\r\n" +
                                             FailureReport(error);
    ShowMessage(this, {text, kSavedFiltersTitle, MessageIcon::Exclamation});
}

// Read again before every change: the command line may have changed the file meanwhile.
std::optional<Status> MainWindow::ChangeSavedFilters(
    const std::function<std::optional<Status>(SavedFilters&)>& change) {
    // The lock is taken before the file is loaded, so that no other copy writes between the
    // reading and the change.
    const auto lock = HoldWriterLock();
    if (!lock)
        return std::nullopt;
    // An empty result means that nothing was changed: no lock, an unreadable file, or a refusal by
    // the user. A Status means the change was tried, and its error has been shown here, so callers
    // do not report it again.
    auto filters = SavedFiltersOrMessage();
    if (!filters)
        return std::nullopt;
    std::optional<Status> changed = change(*filters);
    if (changed && !*changed)
        ShowFiltersError(changed->error());
    return changed;
}

std::optional<SavedFilters> MainWindow::SavedFiltersOrMessage() {
    auto filters = SavedFilters::Load(m_catalogue.programFolder);
    if (!filters) {
        ShowFiltersError(filters.error());
        return std::nullopt;
    }
    return std::move(filters).value();
}

// Refills the list from the file and chooses the given name. A file that cannot be read gives an
// empty list without a message, and the load, rename and delete buttons are then disabled as for
// no filters.
void MainWindow::FillSavedFilters(const QString& current) {
    m_savedFilters->clear();
    if (auto filters = SavedFilters::Load(m_catalogue.programFolder)) {
        for (const std::string& name : filters->Names())
            m_savedFilters->addItem(QString::fromStdString(name));
    }
    // MatchFixedString ignores case, so a name typed with other capitals still finds its entry.
    const int entry = m_savedFilters->findText(current, Qt::MatchFixedString);
    if (entry >= 0)
        m_savedFilters->setCurrentIndex(entry);
    for (QPushButton* action : m_filterActions)
        action->setEnabled(m_savedFilters->count() > 0);
}

void MainWindow::SaveFilter() {
    const auto name = AskText(
        this, {"Име на филтъра:", kSavedFiltersTitle, m_savedFilters->currentText().toStdString()});
    if (!name)
        return;
    const auto saved = ChangeSavedFilters([&](SavedFilters& filters) -> std::optional<Status> {
        // Asked of the freshly loaded file under the lock, not of the list on the screen, which
        // may be out of date.
        if (filters.Has(*name)) {
            const bool replace =
                ShowMessage(this,
                            {"Вече има запазен филтър с име \"" + std::string(TrimBlanks(*name)) +
                                 "\".\r\nДа бъде ли заменен с критериите на екрана?",
                             kSavedFiltersTitle, MessageIcon::Question},
                            MessageButtons::YesNo);
            if (!replace)
                return std::nullopt;
        }
        return filters.Save(*name, m_settings.criteria);
    });
    // The blanks around the typed name are cut before it is looked up in the refilled list.
    if (saved && saved->ok())
        FillSavedFilters(QString::fromStdString(std::string(TrimBlanks(*name))));
}

void MainWindow::LoadFilter() {
    // Reading needs no writer lock, so a filter can be loaded while another copy holds it.
    auto filters = SavedFiltersOrMessage();
    if (!filters)
        return;
    const std::string name = m_savedFilters->currentText().toStdString();
    // A filter that cannot be read leaves the fields as they are: shown empty, they would select
    // every work.
    const Result<Criteria> criteria = filters->Find(name);
    if (!criteria) {
        ShowFiltersError(criteria.error());
        // The filter may have gone from the file since the list was filled, so the list is read
        // again.
        FillSavedFilters(m_savedFilters->currentText());
        return;
    }
    // The criteria go into the fields, and the field signals carry them to the settings, the marks
    // and the count.
    ShowCriteria(*criteria);
}

void MainWindow::RenameFilter() {
    // Taken before the question, so the old name does not depend on the box afterwards.
    const QString from = m_savedFilters->currentText();
    if (from.isEmpty())
        return;
    const auto to = AskText(this, {"Ново име на филтъра:", kSavedFiltersTitle, from.toStdString()});
    if (!to)
        return;
    const auto renamed = ChangeSavedFilters([&](SavedFilters& filters) -> std::optional<Status> {
        return filters.Rename(from.toStdString(), *to);
    });
    if (renamed && renamed->ok())
        FillSavedFilters(QString::fromStdString(std::string(TrimBlanks(*to))));
}

void MainWindow::DeleteFilter() {
    const QString name = m_savedFilters->currentText();
    if (name.isEmpty())
        return;
    const bool remove =
        ShowMessage(this,
                    {"Да бъде ли изтрит запазеният филтър \"" + name.toStdString() + "\"?",
                     kSavedFiltersTitle, MessageIcon::Question},
                    MessageButtons::YesNo);
    if (!remove)
        return;
    const auto removed = ChangeSavedFilters([&](SavedFilters& filters) -> std::optional<Status> {
        return filters.Remove(name.toStdString());
    });
    // Unlike after saving and renaming, the list is refilled even when the removal failed, so that
    // it shows what the file holds now.
    if (removed)
        FillSavedFilters(QString());
}

void MainWindow::ShowNames() {
    StopLiveCount();
    std::optional<TransferPlan> plan = PlanWithProgress(m_catalogue, m_settings, this);
    // Without a plan there is nothing to list, and the names window is not opened.
    if (!plan)
        return;
    TransferPlanWindow names(std::move(*plan), this);
    names.exec();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // When the close was caused by Exit itself or follows it, the flag there makes this call
    // return at once.
    Exit();
    event->accept();
}

// Returning true consumes the key; passing the event to the base class lets the focused control
// have it. The widget test comes before the cast, since the application filter also sees objects
// that are not widgets.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return QWidget::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    // Keys typed in dialogs belong to those windows, and while the window is disabled its
    // shortcuts are off as well.
    if (widget->window() != this || !isEnabled())
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = key->modifiers().testFlag(Qt::ControlModifier);
    switch (key->key()) {
        case Qt::Key_F12:
            // F12 without Ctrl has no meaning here and goes on to the control.
            if (!ctrl)
                break;
            ExportFromMain(ExportForm::TargetMobiPaths);
            return true;
        case Qt::Key_F1:
            ShowHelp();
            return true;
        case Qt::Key_Escape:
            Exit();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // A focused click label (a picker, a folder chooser, a link, a tag) takes its own.
            if (qobject_cast<ClickLabel*>(widget) != nullptr)
                break;
            auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
            // Enter presses the focused button if it is another than the filter's; from a text
            // field or a list box it applies the filter. With a disabled button the key is still
            // consumed, so it does not start the filter by surprise.
            if (focused != nullptr && focused != m_filter) {
                if (focused->isEnabled())
                    focused->animateClick();
            } else if (m_filter->isEnabled()) {
                m_filter->click();
            }
            return true;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace pf::ui
