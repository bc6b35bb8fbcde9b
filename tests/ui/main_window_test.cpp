/*
 * Opens the main window over a temporary program folder, works its widgets by mouse and keyboard,
 * and checks what comes of it: button colours and fonts, the live settings, the recorded messages
 * and the files in the folder. The fixture's members for window, settings, catalogue, folder and
 * messages are shared state that init sets up and cleanup closes for every test function and data
 * row. Many tests follow the same path: criteria are edited, the filter is run, then its result is
 * exported. Tests of stored settings write the user INI file and build a second window on it. Some
 * tests replace process-wide state such as environment variables or static hooks, and must put it
 * back.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "catalogue/catalogue.h"
#include "config/criteria_fields.h"
#include "platform/paths.h"
#include "ui/export_progress.h"
#include "ui/look.h"
#include "ui/main_window.h"
#include "ui/statistics_window.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;

using pf::ui::ButtonColour;
using pf::ui::kButtonColour;
using pf::ui::kFrontColour;

// Qt Test runs the private slots one by one. A slot whose name ends in _data only fills the table
// for the slot of the same name, which then runs once per row with its own init and cleanup.
class MainWindowTest : public pf::test::WindowTest {
    Q_OBJECT

  private:
    // Reads the buttons named prefix0 to prefix(count - 1) in order, so Colours("cmdTab", 3) looks
    // at cmdTab0, cmdTab1 and cmdTab2 and the result can be compared with a list.
    QList<QColor> Colours(const QString& prefix, int count) const {
        QList<QColor> colours;
        for (int i = 0; i < count; ++i)
            colours << ButtonColour(Get(prefix + QString::number(i)));
        return colours;
    }
    // True only when the three buttons are enabled together. This is not the opposite of
    // ResultButtonsDisabled(): with a mixture both return false, so a check on either one also
    // fails when the buttons disagree.
    bool ResultButtonsEnabled() const {
        return Get("cmdShowResult")->isEnabled() && Get("cmdList")->isEnabled() &&
               Get("cmdCopy")->isEnabled();
    }
    // True only when the three buttons are disabled together; see ResultButtonsEnabled() for why
    // both exist.
    bool ResultButtonsDisabled() const {
        return !Get("cmdShowResult")->isEnabled() && !Get("cmdList")->isEnabled() &&
               !Get("cmdCopy")->isEnabled();
    }

  private slots:
    // The folder is made before the window that is opened over it. Waiting for the exposed window
    // matters to the tests that check focus and visibility, which a window not yet on the screen
    // cannot satisfy.
    void init() {
        MakeFolder();
        QVERIFY(OpenWindow());
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Closing is done here and not in the tests, because a failed QVERIFY or QCOMPARE returns from
    // its test function at once.
    void cleanup() { CloseAll(); }

    void startsWithDirectoriesAndFirstPageInFront() {
        QCOMPARE(m_window->FrontTab(), 0);
        QCOMPARE(m_window->FrontFilterPage(), 0);
        QCOMPARE(Colours("cmdTab", 3), (QList<QColor>{kFrontColour, kButtonColour, kButtonColour}));
        // The count proves that just one page button has the front colour; the next check tells
        // which one it is.
        QCOMPARE(Colours("cmdFilterTab", 6).count(kFrontColour), 1);
        QCOMPARE(ButtonColour(Get("cmdFilterTab0")), kFrontColour);
        QVERIFY(m_window->windowTitle().startsWith("pavrenta.filter v"));
        QVERIFY(m_window->windowTitle().contains(" - декември 2022"));
        QVERIFY(ResultButtonsDisabled());
    }

    // A program folder other than the user's default is named in the title, so two copies
    // over two folders have two titles; the default folder is not named.
    void theTitleNamesAProgramFolderThatIsNotTheDefault() {
        // Moves the user's data home into a temporary folder, so the default program folder
        // becomes the "pavrenta.filter" folder in there and the real one of the user plays no
        // part.
        const pf::test::TempDir data;
        const QByteArray before = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path().string()));
        pf::test::ProgramFolder other;
        other.WriteSmallLibrary();
        struct Shown {
            std::string folder;
            QString title;
        };
        std::vector<Shown> shown;
        // Two folders that are not the default come first and the default comes last; the checks
        // below rely on this order.
        for (const std::string& folder :
             {m_folder->Internal(), other.Internal(), data.internal("pavrenta.filter")}) {
            pf::Catalogue catalogue;
            catalogue.programFolder = folder;
            pf::Settings settings;
            // The title is complete once the constructor has run, so the window is never shown.
            const pf::ui::MainWindow window(catalogue, settings);
            shown.push_back({folder, window.windowTitle()});
        }
        // Put back before the checks, since a failing one would return and leave the variable
        // changed for the tests that follow.
        qputenv("XDG_DATA_HOME", before);
        // The folder stands after the month in the notation of the platform, hence NativePath() on
        // the expected side.
        for (const Shown& s : {shown[0], shown[1]}) {
            QVERIFY2(s.title.endsWith(" - декември 2022 - " +
                                      QString::fromStdString(pf::NativePath(s.folder))),
                     qPrintable(s.title));
        }
        QVERIFY(shown[0].title != shown[1].title);
        // Ending with the month means that no folder follows it.
        QVERIFY2(shown[2].title.endsWith(" - декември 2022"), qPrintable(shown[2].title));
    }

    // In the rows for tabs the page stays 0, the page in front at the start. In the rows for pages
    // the tab column is not used, because their buttons are reached through tab 2.
    void clickedTabAndPageComeToFront_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("page");
        QTest::newRow("tab Оформление") << "cmdTab1" << 1 << 0;
        QTest::newRow("tab Филтър") << "cmdTab2" << 2 << 0;
        QTest::newRow("page Година") << "cmdFilterTab3" << 0 << 3;
        QTest::newRow("page Оценка") << "cmdFilterTab5" << 0 << 5;
    }
    void clickedTabAndPageComeToFront() {
        QFETCH(QString, button);
        QFETCH(int, tab);
        QFETCH(int, page);
        // The page buttons belong to the filter tab, so that tab has to come to the front before
        // one of them can be clicked.
        if (button.startsWith("cmdFilterTab"))
            QTest::mouseClick(Get("cmdTab2"), Qt::LeftButton);
        QTest::mouseClick(Get(button), Qt::LeftButton);
        const int expectedTab = button.startsWith("cmdFilterTab") ? 2 : tab;
        QCOMPARE(m_window->FrontTab(), expectedTab);
        QCOMPARE(m_window->FrontFilterPage(), page);
        // Builds the expected colours from plain buttons with one exception in each list. For
        // cmdFilterTab3 the tabs are plain, plain, front, and of the six pages only number 3 has
        // the front colour.
        QList<QColor> tabs(3, kButtonColour), pages(6, kButtonColour);
        tabs[expectedTab] = kFrontColour;
        pages[page] = kFrontColour;
        QCOMPARE(Colours("cmdTab", 3), tabs);
        QCOMPARE(Colours("cmdFilterTab", 6), pages);
    }

    // An index out of range still repaints the buttons, but leaves the stored front index alone.
    // After ShowFilterPage(4) and ShowFilterPage(6) no page button is coloured, as 5 is the last
    // index, while FrontFilterPage() still answers 4. ShowTab(-1) does the same below the range
    // and tab 0 stays in front.
    void pageIndexOutsideTheRangeLeavesEveryButtonPlain() {
        m_window->ShowFilterPage(4);
        m_window->ShowFilterPage(6);
        QCOMPARE(Colours("cmdFilterTab", 6), QList<QColor>(6, kButtonColour));
        QCOMPARE(m_window->FrontFilterPage(), 4);
        m_window->ShowTab(-1);
        QCOMPARE(Colours("cmdTab", 3), QList<QColor>(3, kButtonColour));
        QCOMPARE(m_window->FrontTab(), 0);
    }

    // Gives two fields for each of the six pages and uses the field name as the row name, so a
    // failure names the field.
    void aSingleSpaceMakesItsPageButtonBold_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("page");
        const std::pair<const char*, int> cases[] = {
            {"txtAuthorNot", 0},     {"txtTransNot", 0}, {"txtSerie", 1},     {"txtTitleNot", 1},
            {"txtLabel", 2},         {"txtTypeNot", 2},  {"txtAddedEnd", 3},  {"txtYear", 3},
            {"txtBookNumberNot", 4}, {"txtNumber", 4},   {"txtRatingNot", 5}, {"txtVotes", 5}};
        for (const auto& [field, page] : cases)
            QTest::newRow(field) << field << page;
    }
    // A space counts as a criterion: the text is not trimmed before the window decides whether a
    // page is in use. The page button and the button of the filter tab turn bold together, and
    // both return to plain when the field is emptied.
    void aSingleSpaceMakesItsPageButtonBold() {
        QFETCH(QString, field);
        QFETCH(int, page);
        QVERIFY(!Get("cmdTab2")->font().bold());
        Get<QLineEdit>(field)->setText(" ");
        // Comparing with i == page checks the other five buttons too, so a field that marks a
        // second page also fails.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(Get(QString("cmdFilterTab%1").arg(i))->font().bold(), i == page);
        QVERIFY(Get("cmdTab2")->font().bold());
        Get<QLineEdit>(field)->clear();
        QVERIFY(!Get(QString("cmdFilterTab%1").arg(page))->font().bold());
        QVERIFY(!Get("cmdTab2")->font().bold());
    }

    // A ticked box marks its page just as text does, and lands in the criteria without a filter
    // run.
    void wholeSeriesBoxMarksItsPage() {
        Get<QCheckBox>("chkSerieAll")->setChecked(true);
        QVERIFY(Get("cmdFilterTab1")->font().bold());
        QVERIFY(m_settings.criteria.serieAll);
    }

    // Each row of the criterion field table has its control on its page, and an edit there
    // reaches the settings and marks that page alone.
    void everyCriterionFieldSitsOnItsPageAndFeedsTheSettings() {
        // Walks the table itself, so a row added there is tested here without further changes. It
        // needs a control with the name given in the row, on the frame fraFilter of its page.
        for (const pf::CriterionField& field : pf::CriterionFields()) {
            const QString name = QString::fromLatin1(field.control);
            QWidget* page = Get<QWidget>(QString("fraFilter%1").arg(field.page));
            QWidget* control = Get<QWidget>(name);
            QVERIFY2(page->isAncestorOf(control), qPrintable(name));
            // The kind tells which member pointer of the row applies: check points to a bool in
            // the criteria, text to a string.
            if (field.kind == pf::FieldKind::Check) {
                qobject_cast<QCheckBox*>(control)->setChecked(true);
                QVERIFY2(m_settings.criteria.*field.check, qPrintable(name));
            } else {
                // The same "7" goes into every text field, dates included. It arrives unchanged,
                // because an edit only stores the text; dates are judged when the filter runs.
                qobject_cast<QLineEdit*>(control)->setText("7");
                QVERIFY2(m_settings.criteria.*field.text == "7", qPrintable(name));
            }
            for (int i = 0; i < pf::kFilterPages; ++i)
                QCOMPARE(Get(QString("cmdFilterTab%1").arg(i))->font().bold(), i == field.page);
            // The next row must start from empty criteria. Otherwise the page of this row would
            // stay bold and the comparison with field.page would fail for a row on another page.
            QTest::mouseClick(Get("cmdClearFilter"), Qt::LeftButton);
            QCOMPARE(m_settings.criteria, pf::Criteria{});
        }
    }

    // The settings object given to the window changes with each edit; neither a filter run nor an
    // exit is needed first.
    void editsWriteIntoTheLiveSettings() {
        pf::test::TypeText(Field("txtAuthor"), "Вълев");
        // Typed keys are added to the text already there, so the field is emptied first.
        Field("txtDirTarget")->clear();
        QTest::keyClicks(Field("txtDirTarget"), "/tmp/out");
        Get<QCheckBox>("chkMoveFiles")->click();
        // Choosing an entry must reach the settings like typing does; entry 2 is the template
        // "<01000>\<ID5>".
        Get<QComboBox>("txtInput")->setCurrentIndex(2);
        QCOMPARE(m_settings.criteria.author, std::string("Вълев"));
        QCOMPARE(m_settings.dirTarget, std::string("/tmp/out"));
        QVERIFY(m_settings.moveFiles);
        QCOMPARE(m_settings.sourceFormat, std::string("<01000>\\<ID5>"));
    }

    void filterRunReportsAndEnablesTheResultButtonsUntilTheNextEdit() {
        // Typed in small letters, yet it finds the works of "Айвор Азаров": the search ignores
        // case.
        pf::test::TypeText(Field("txtAuthor"), "азаров");
        QVERIFY(ResultButtonsDisabled());
        QTest::mouseClick(Get("cmdFilter"), Qt::LeftButton);
        QVERIFY(ResultButtonsEnabled());
        // The window accepts input again once the run is over. The report is already recorded when
        // the click returns, so no waiting is needed.
        QVERIFY(m_window->isEnabled());
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        const pf::ui::ShownMessage& report = m_messages->Shown().front();
        QCOMPARE(report.title, std::string("Филтър"));
        QCOMPARE(report.icon, pf::MessageIcon::Information);
        QCOMPARE(report.text,
                 std::string("2 произведения отговарят на вашето търсене.\r\n\r\nМожете да видите "
                             "списъка със заглавията като натиснете бутона \"Отваряне на "
                             "списъка\""));
        // One deleted character is enough: the result no longer belongs to the criteria on the
        // screen, so it can't be shown, listed or copied.
        QTest::keyClick(Field("txtAuthor"), Qt::Key_Backspace);
        QVERIFY(ResultButtonsDisabled());
    }

    // Return pressed inside a criteria field must do the same as a click on cmdFilter: one report,
    // and the result buttons enabled.
    void enterInACriteriaFieldRunsTheFilter() {
        Field("txtTitle")->setFocus();
        pf::test::TypeText(Field("txtTitle"), "фабриката");
        QTest::keyClick(Field("txtTitle"), Qt::Key_Return);
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QVERIFY(m_messages->Shown().front().text.starts_with("2 произведения"));
        QVERIFY(ResultButtonsEnabled());
    }

    void wrongDateStopsTheRunAndKeepsTheButtons() {
        // A run without criteria succeeds first, so the result buttons are on and the later check
        // can see them go off.
        QTest::mouseClick(Get("cmdFilter"), Qt::LeftButton);
        QVERIFY(ResultButtonsEnabled());
        m_messages->Clear();
        // Puts another page in front on purpose. The last check, for page 3, then proves that the
        // failed run itself brought up the page with the wrong date.
        m_window->ShowFilterPage(0);
        // A space is neither an empty field nor a date, so it reaches the date check and fails
        // there.
        Field("txtAddedBegin")->setText(" ");
        QTest::mouseClick(Get("cmdFilter"), Qt::LeftButton);
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        const pf::ui::ShownMessage& shown = m_messages->Shown().front();
        QCOMPARE(shown.title, std::string("Грешка"));
        QCOMPARE(shown.icon, pf::MessageIcon::Exclamation);
        QCOMPARE(shown.text, std::string("Неправилно зададени дати на добавяне в библиотеката."
                                         "\r\nНе може да се приложи филтъра"));
        // The edit disabled them; the failed run keeps that.
        QVERIFY(ResultButtonsDisabled());
        QCOMPARE(m_window->FrontFilterPage(), 3);
    }

    // The start date 01.01.1990 is the default and limits nothing, so the run empties the field.
    // The end date 31.12.2010 is not a default and stays as typed.
    void runEmptiesADateFieldThatHoldsItsDefault() {
        Field("txtAddedBegin")->setText("01.01.1990");
        Field("txtAddedEnd")->setText("31.12.2010");
        QTest::mouseClick(Get("cmdFilter"), Qt::LeftButton);
        QCOMPARE(Field("txtAddedBegin")->text(), QString());
        QCOMPARE(Field("txtAddedEnd")->text(), QString("31.12.2010"));
        QVERIFY(ResultButtonsEnabled());
        QVERIFY(m_messages->Shown().back().text.starts_with("2 произведения"));
    }

    void clearingEmptiesEveryCriterion() {
        for (const char* name : {"txtAuthor", "txtTrans", "txtVotes", "txtAddedEnd", "txtLabelNot"})
            Field(name)->setText("x");
        Get<QCheckBox>("chkSerieAll")->setChecked(true);
        QTest::mouseClick(Get("cmdFilter"), Qt::LeftButton);
        QTest::mouseClick(Get("cmdClearFilter"), Qt::LeftButton);
        QVERIFY(ResultButtonsDisabled());
        // Compares the whole criteria object with a fresh one, which also covers the fields not
        // filled in above.
        QCOMPARE(m_settings.criteria, pf::Criteria{});
        for (int i = 0; i < 6; ++i)
            QVERIFY(!Get(QString("cmdFilterTab%1").arg(i))->font().bold());
        QVERIFY(!Get("cmdTab2")->font().bold());
    }

    // The caret column is the start of the selection plus the length of the tag. In the first row
    // "<01000>\" has 8 characters and "<ID5>" has 5, so 13. In the second, "<TITLE>" at 11 is
    // replaced by the 9 characters of "<FAUTHOR>", so 20. In the third, "<TITLE>" goes in at 4 and
    // ends at 11.
    void tagGoesToTheCaretOfTheLastFocusedTemplateBox_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("selectionStart");
        QTest::addColumn<int>("selectionLength");
        QTest::addColumn<QString>("tagLabel");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("caret");
        QTest::addColumn<bool>("focusAway");
        QTest::newRow("caret at the end") << "txtOutput"
                                          << "<01000>\\" << 8 << 0 << "lblTag1"
                                          << "<01000>\\<ID5>" << 13 << false;
        QTest::newRow("over a selection") << "txtOutput"
                                          << "<AUTHOR> - <TITLE>" << 11 << 7 << "lblTag18"
                                          << "<AUTHOR> - <FAUTHOR>" << 20 << false;
        QTest::newRow("caret kept while another box has the focus")
            << "txtInput"
            << "<ID>.txt" << 4 << 0 << "lblTag4"
            << "<ID><TITLE>.txt" << 11 << true;
    }
    void tagGoesToTheCaretOfTheLastFocusedTemplateBox() {
        QFETCH(QString, box);
        QFETCH(QString, text);
        QFETCH(int, selectionStart);
        QFETCH(int, selectionLength);
        QFETCH(QString, tagLabel);
        QFETCH(QString, expected);
        QFETCH(int, caret);
        QFETCH(bool, focusAway);
        // The template boxes are on tab 1 and can't take the focus while another tab covers them.
        QTest::mouseClick(Get("cmdTab1"), Qt::LeftButton);
        auto* combo = Get<QComboBox>(box);
        combo->setFocus();
        // The focus can arrive later through the event loop, and the window has to notice it to
        // know where tags go.
        QTRY_VERIFY(combo->hasFocus());
        combo->setEditText(text);
        // Comes after setEditText(), which replaces the text and would lose the position. A length
        // of 0 selects nothing and only moves the caret.
        combo->lineEdit()->setSelection(selectionStart, selectionLength);
        // Moving the focus to a box that holds no template must not make the window forget the
        // last template box or its caret.
        if (focusAway)
            Get<QCheckBox>("chkOutputTransliterate")->setFocus();
        QTest::mouseClick(Get<QLabel>(tagLabel), Qt::LeftButton);
        QCOMPARE(combo->currentText(), expected);
        QCOMPARE(combo->lineEdit()->cursorPosition(), caret);
        // The caret stands after the inserted tag with nothing selected, so a second tag would
        // follow the first and not replace it.
        QCOMPARE(combo->lineEdit()->selectedText(), QString());
    }

    // Until a template box has had the focus, ActiveTemplateBox() is null and a click on a tag has
    // no target; the window must not pick one of the two boxes by itself.
    void tagClickBeforeAnyTemplateBoxHadTheFocusChangesNothing() {
        QTest::mouseClick(Get("cmdTab1"), Qt::LeftButton);
        const QString input = Get<QComboBox>("txtInput")->currentText();
        const QString output = Get<QComboBox>("txtOutput")->currentText();
        QTest::mouseClick(Get<QLabel>("lblTag0"), Qt::LeftButton);
        QCOMPARE(Get<QComboBox>("txtInput")->currentText(), input);
        QCOMPARE(Get<QComboBox>("txtOutput")->currentText(), output);
        QVERIFY(m_window->ActiveTemplateBox() == nullptr);
    }

    void tagTableHasItsToolTips() {
        QCOMPARE(Get<QLabel>("lblTag1")->toolTip(),
                 QString("Позволява от 5 до 8 цифри. Пример: <ID8>"));
        // Two tags may share one tip, and a tag without an explanation has an empty one.
        QCOMPARE(Get<QLabel>("lblTag6")->toolTip(), Get<QLabel>("lblTag17")->toolTip());
        QCOMPARE(Get<QLabel>("lblTag0")->toolTip(), QString());
        QCOMPARE(Get<QLabel>("lblTag19")->text(), QString("<APPDIR>"));
    }

    // The comparison is exact: ".FB2" differs only in case and still hides the two boxes.
    void onlyExactFb2ShowsThePackOption_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("visible");
        QTest::newRow(".fb2") << ".fb2" << true;
        QTest::newRow(".FB2") << ".FB2" << false;
        QTest::newRow(".zip") << ".zip" << false;
        QTest::newRow(".epub") << ".epub" << false;
    }
    void onlyExactFb2ShowsThePackOption() {
        QFETCH(QString, format);
        QFETCH(bool, visible);
        auto* pack = Get<QCheckBox>("chkPackFB2");
        auto* convert = Get<QCheckBox>("chkConvertEPUB");
        // The box is disabled when no packer is found on PATH. The tick is therefore set only
        // where possible, and the test compares with whatever state it had.
        if (pack->isEnabled())
            pack->setChecked(true);
        const bool checked = pack->isChecked();
        Get<QComboBox>("cboFormat")->setEditText(format);
        QCOMPARE(pack->isVisible(), visible);
        QCOMPARE(convert->isVisible(), visible);
        QCOMPARE(pack->isChecked(), checked);  // hiding does not change the tick
        // Entry 0 is the format that brings both boxes back, which shows that hiding them is not
        // final.
        Get<QComboBox>("cboFormat")->setCurrentIndex(0);
        QVERIFY(pack->isVisible());
        QVERIFY(convert->isVisible());
    }

    // A book is packed or converted: each box unticks the other, the settings follow, and a
    // hand-edited file with both on opens with converting alone, as the copy would run.
    void packingAndConvertingAreExclusive() {
        auto* pack = Get<QCheckBox>("chkPackFB2");
        auto* convert = Get<QCheckBox>("chkConvertEPUB");
        // This test needs a packer on PATH; without one the box is disabled and can't be ticked.
        QVERIFY(pack->isEnabled());
        QCOMPARE(convert->text(), QString("Конвертиране на FB2 до EPUB"));
        pack->setChecked(true);
        QVERIFY(m_settings.compressFB2 && !m_settings.convertFB2ToEPUB);
        // A check box reacts only on its mark and text, while a test click goes to the middle of
        // the widget by default. Five pixels from the left edge hits the mark however wide the box
        // is.
        QTest::mouseClick(convert, Qt::LeftButton, {}, QPoint(5, convert->height() / 2));
        QVERIFY(convert->isChecked() && !pack->isChecked());
        QVERIFY(m_settings.convertFB2ToEPUB && !m_settings.compressFB2);
        QTest::mouseClick(pack, Qt::LeftButton, {}, QPoint(5, pack->height() / 2));
        QVERIFY(pack->isChecked() && !convert->isChecked());
        QVERIFY(m_settings.compressFB2 && !m_settings.convertFB2ToEPUB);
        // Unticking one ticks nothing.
        pack->setChecked(false);
        QVERIFY(!pack->isChecked() && !convert->isChecked());

        // Saved on exit and shown again at the next start.
        convert->setChecked(true);
        // Exit writes the user INI file. The two keys are looked for as neighbouring lines, so
        // their order and line ends are checked too.
        QTest::mouseClick(Get("cmdExit"), Qt::LeftButton);
        QVERIFY(m_folder->ReadText("pavrenta.filter.user.ini")
                    .find("CompressFB2=0\r\nConvertFB2ToEPUB=1\r\n") != std::string::npos);
        // The old window is destroyed before the new one is built; a plain assignment would have
        // both alive for a moment on the same settings.
        m_window.reset();
        m_window = std::make_unique<pf::ui::MainWindow>(m_catalogue, m_settings);
        QVERIFY(Get<QCheckBox>("chkConvertEPUB")->isChecked());

        // The window itself never leaves both boxes ticked, so this state has to be written into
        // the file directly.
        m_folder->WriteUserIni("[Settings]\nCompressFB2=1\nConvertFB2ToEPUB=1\n");
        m_window.reset();
        m_window = std::make_unique<pf::ui::MainWindow>(m_catalogue, m_settings);
        QVERIFY(Get<QCheckBox>("chkConvertEPUB")->isChecked());
        QVERIFY(!Get<QCheckBox>("chkPackFB2")->isChecked());
        QVERIFY(m_settings.convertFB2ToEPUB && !m_settings.compressFB2);
    }

    void templateBoxesOfferTheirThreeEntries() {
        for (const char* name : {"txtInput", "txtOutput"}) {
            auto* box = Get<QComboBox>(name);
            QCOMPARE(box->count(), 3);
            QCOMPARE(box->itemText(0), QString());
            QCOMPARE(box->itemText(1),
                     QString("<FL>\\<AUTHOR>\\<SERIE>\\<AUTHOR> - <SL> - <SN.> <TITLE>"));
            QCOMPARE(box->itemText(2), QString("<01000>\\<ID5>"));
        }
        // The two boxes start differently: without a stored template the target falls back to
        // entry 1, while the source stays empty.
        QCOMPARE(Get<QComboBox>("txtOutput")->currentIndex(), 1);  // no stored target template
        QCOMPARE(Get<QComboBox>("txtInput")->currentText(), QString());
        // The four choices are disabled in a newly opened window.
        for (int i = 0; i < 4; ++i)
            QVERIFY(!Get<QWidget>(QString("optChoice%1").arg(i))->isEnabled());
    }

    void settingsComeBackAfterExitAndANewStart() {
        Field("txtDirSource")->setText("/srv/книги");
        Get<QComboBox>("cboFormat")->setCurrentIndex(1);
        Get<QComboBox>("txtInput")->setCurrentIndex(2);
        Get<QComboBox>("txtOutput")->setEditText("<ID>");
        Get<QCheckBox>("chkOutputTransliterate")->setChecked(true);
        Get<QCheckBox>("chkCopyDoubled")->setChecked(true);
        Field("txtAuthor")->setText("Вълев ! Йонков");
        Field("txtVotes")->setText("5-");
        Get<QCheckBox>("chkSerieAll")->setChecked(true);
        // Copied before exit, so the comparison below is with what was on the screen and not with
        // anything the save might change.
        const pf::Settings before = m_settings;
        QTest::mouseClick(Get("cmdExit"), Qt::LeftButton);
        QVERIFY(m_folder->ReadText("pavrenta.filter.user.ini").find("Author=Вълев ! Йонков\r\n") !=
                std::string::npos);

        m_window.reset();
        // A fresh object, not m_settings: the values can only come from the file. Comparing the
        // whole object also catches a setting that is saved but not loaded.
        pf::Settings again;
        m_window = std::make_unique<pf::ui::MainWindow>(m_catalogue, again);
        QCOMPARE(again, before);
        QCOMPARE(Field("txtDirSource")->text(), QString("/srv/книги"));
        QCOMPARE(Get<QComboBox>("cboFormat")->currentText(), QString(".epub"));
        QCOMPARE(Get<QComboBox>("txtInput")->currentText(), QString("<01000>\\<ID5>"));
        QCOMPARE(Get<QComboBox>("txtOutput")->currentText(), QString("<ID>"));
        QVERIFY(Get<QCheckBox>("chkOutputTransliterate")->isChecked());
        QVERIFY(Get<QCheckBox>("chkSerieAll")->isChecked());
        QCOMPARE(Field("txtVotes")->text(), QString("5-"));
        // The loaded criteria are edits: the pages show bold, the result buttons wait for a run.
        QVERIFY(Get("cmdFilterTab0")->font().bold());
        QVERIFY(Get("cmdFilterTab5")->font().bold());
        QVERIFY(!Get("cmdFilterTab2")->font().bold());
        QVERIFY(ResultButtonsDisabled());
        // The loaded format is ".epub", so the pack box is hidden from the start, without an edit
        // of the format.
        QVERIFY(!Get<QCheckBox>("chkPackFB2")->isVisible());
    }

    void settingsThatCannotBeSavedAreReported() {
        // A folder where the user INI file should be: nothing can replace it.
        QVERIFY(QDir(QString::fromStdString(m_folder->Dir().path().string()))
                    .mkdir("pavrenta.filter.user.ini"));
        // The spy must listen before the click, as the signal is sent while the click is handled.
        QSignalSpy exited(m_window.get(), &pf::ui::MainWindow::exited);
        QTest::mouseClick(Get("cmdExit"), Qt::LeftButton);
        // A failed save is reported but does not hold the user back: the window still exits, once.
        QCOMPARE(exited.count(), 1);
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QCOMPARE(m_messages->Shown().front().title, std::string("Грешка"));
        QVERIFY(m_messages->Shown().front().text.starts_with(
            "Настройките не могат да бъдат записани във файла \"pavrenta.filter.user.ini\".\r\n"
            "Грешка: "));
    }

    // Odd values are read without an error. FileChoice=7 is outside the choices 0 to 3 and becomes
    // 0. "1.0" turns SerieAll on but leaves CopyDoubledFiles off, so the two are not read by the
    // same rule. An empty TargetFormat counts as none and gives entry 1.
    void handEditedValuesStillLoad() {
        m_folder->WriteUserIni(
            "[Settings]\nFileChoice=7\nSerieAll=1.0\nCopyDoubledFiles=1.0\nTargetFormat=\n");
        m_window.reset();
        m_window = std::make_unique<pf::ui::MainWindow>(m_catalogue, m_settings);
        QVERIFY(Get<QRadioButton>("optChoice0")->isChecked());
        QCOMPARE(m_settings.fileChoice, 0);
        QVERIFY(Get<QCheckBox>("chkSerieAll")->isChecked());
        QVERIFY(!Get<QCheckBox>("chkCopyDoubled")->isChecked());
        QCOMPARE(Get<QComboBox>("txtOutput")->currentIndex(), 1);
    }

    void packOptionIsOffWithoutAPacker() {
        m_folder->WriteUserIni("[Settings]\nCompressFB2=1\n");
        const QByteArray path = qgetenv("PATH");
        // The packer is looked up while the window is built, so PATH has to be changed only around
        // the constructor.
        qputenv("PATH", "/nonexistent");
        m_window.reset();
        m_window = std::make_unique<pf::ui::MainWindow>(m_catalogue, m_settings);
        qputenv("PATH", path);
        QVERIFY(!Get<QCheckBox>("chkPackFB2")->isEnabled());
        QVERIFY(!Get<QCheckBox>("chkPackFB2")->isChecked());
        // The stored 1 is overruled in the live settings as well, so a copy would not try to pack.
        QVERIFY(!m_settings.compressFB2);

        // The file still says CompressFB2=1, because destroying a window does not save; only so
        // can the option return once a packer is found again.
        m_window.reset();
        m_window = std::make_unique<pf::ui::MainWindow>(m_catalogue, m_settings);
        QVERIFY(Get<QCheckBox>("chkPackFB2")->isEnabled());
        QVERIFY(Get<QCheckBox>("chkPackFB2")->isChecked());
    }

    // Three ways to export, each with its own content: 0 is a plain click and gives a readable
    // list, 1 is a click with Ctrl and gives file names made with the built-in template, 2 is
    // Ctrl+F12 and gives names made with the template in the INI file, where <ID5> turns work 2
    // into 00002.
    void listButtonAndCtrlF12ExportTheSelection_data() {
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("expected");
        QTest::newRow("left release")
            << 0
            << "2. Айвор Азаров - Фабриката - 1. Фабриката (научна фантастика / 1951)\r\n"
               "3. Айвор Азаров - Фабриката - 2. Фабриката и пустинята (научна фантастика / "
               "1952)\r\n";
        QTest::newRow("left release with Ctrl")
            << 1
            << "А/Айвор Азаров/Фабриката/Айвор Азаров - Ф - 1. Фабриката.mobi\r\n"
               "А/Айвор Азаров/Фабриката/Айвор Азаров - Ф - 2. Фабриката и пустинята.mobi\r\n";
        QTest::newRow("Ctrl+F12 with the stored target template")
            << 2 << "00002.mobi\r\n00003.mobi\r\n";
    }
    void listButtonAndCtrlF12ExportTheSelection() {
        QFETCH(int, how);
        QFETCH(QString, expected);
        // Written after the window has loaded its settings, and the box then gets a different
        // template. The expected names show that neither Ctrl export uses the "<TITLE>" in the
        // box, and that Ctrl+F12 reads the file.
        m_folder->WriteUserIni("[Settings]\nTargetFormat=<ID5>\n");
        m_window->findChild<QComboBox*>("txtOutput")->setEditText("<TITLE>");
        Field("txtAuthor")->setText("азаров");
        QTest::mouseClick(Get("cmdFilter"), Qt::LeftButton);
        // Drops the report of the filter run, so that the count below concerns the export alone.
        m_messages->Clear();
        if (how == 0)
            QTest::mouseClick(Get("cmdList"), Qt::LeftButton);
        else if (how == 1)
            QTest::mouseClick(Get("cmdList"), Qt::LeftButton, Qt::ControlModifier);
        else
            QTest::keyClick(Field("txtAuthor"), Qt::Key_F12, Qt::ControlModifier);
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QCOMPARE(m_messages->Shown().front().text,
                 std::string("Списъкът е експортиран във файл \"pavrenta.filter.log\""));
        QCOMPARE(m_messages->Shown().front().icon, pf::MessageIcon::None);
        QCOMPARE(QString::fromStdString(m_folder->ReadText("pavrenta.filter.log")), expected);
    }

    void exportRunsOnAWorkerAndStopLeavesTheOldList() {
        // The worker is held until Stop is pressed: the window thread stays free meanwhile.
        std::atomic<bool> held{false};
        // The hook tells that the worker has started and then waits for the stop flag, so the
        // export can't finish before Stop is pressed.
        pf::ui::SetExportHook([&](const std::atomic<bool>& stop) {
            held = true;
            while (!stop.load())
                std::this_thread::yield();
        });
        m_folder->WriteText("pavrenta.filter.log", "old\n");
        QTest::mouseClick(Get("cmdFilter"), Qt::LeftButton);
        m_messages->Clear();
        bool shown = false;
        // Prepared before the click on cmdList, which does not return until the modal progress
        // window has closed.
        pf::test::WhenModal([&](QWidget* progress) {
            shown = progress->objectName() == "frmExportProgress";
            // Stop is pressed only once the worker is inside the hook, so the test stops a running
            // export and not one still to start.
            QTRY_VERIFY_WITH_TIMEOUT(held.load(), 10000);
            QVERIFY(progress->isVisible());
            QTest::mouseClick(progress->findChild<QPushButton*>("cmdStop"), Qt::LeftButton);
        });
        QTest::mouseClick(Get("cmdList"), Qt::LeftButton);
        // Removed before the checks: the hook refers to local variables of this test and would
        // outlive them if a check failed.
        pf::ui::SetExportHook({});
        // Stays false if no modal window appeared or it was a different one; checks inside the
        // callback alone would not notice that it never ran.
        QVERIFY(shown);
        QVERIFY(m_messages->Shown().empty());
        // The old list is still there, with its line end read as CRLF, so a stopped export has not
        // replaced it.
        QCOMPARE(m_folder->ReadText("pavrenta.filter.log"), std::string("old\r\n"));
        QVERIFY(m_window->isEnabled());
    }

    // The export hangs on the release of the left button and on Ctrl+F12. Space would normally
    // press a focused button, but here it must do nothing, like the right button and F12 without
    // Ctrl.
    void otherButtonsAndKeysDoNotExport() {
        QTest::mouseClick(Get("cmdFilter"), Qt::LeftButton);
        m_messages->Clear();
        QTest::mouseClick(Get("cmdList"), Qt::RightButton);
        Get("cmdList")->setFocus();
        QTest::keyClick(Get("cmdList"), Qt::Key_Space);
        QTest::keyClick(Field("txtAuthor"), Qt::Key_F12);
        QVERIFY(m_messages->Shown().empty());
        QVERIFY(!m_folder->Dir().Exists("pavrenta.filter.log"));
    }

    void linksOpenTheirAddresses() {
        QStringList opened;
        // The opener is static and shared by all windows. This one only notes the addresses, so no
        // browser starts; it is reset below before the checks, as it refers to a local list.
        pf::ui::MainWindow::SetLinkOpener([&](const QString& address) { opened << address; });
        QTest::mouseClick(Get<QLabel>("lblPavrenta"), Qt::LeftButton);
        // The second link sits on page 2 of the filter tab, and both must be in front before it
        // can be clicked.
        m_window->ShowTab(2);
        m_window->ShowFilterPage(2);
        QTest::mouseClick(Get<QLabel>("lblLabels"), Qt::LeftButton);
        pf::ui::MainWindow::SetLinkOpener({});
        const QString address = QString::fromStdString(m_settings.libraryAddress);
        // Makes sure the setting is not empty, or the comparison below would prove little.
        QVERIFY(address.startsWith("http://"));
        QCOMPARE(opened, (QStringList{address, address + "/texts"}));
    }

    // With the desktop's opener behind the folder button of the statistics and the links:
    // none on PATH is told at once, one that fails (no program for the folder, no browser) is
    // told once it has ended, each message naming what was tried; one that succeeds is quiet.
    void theDesktopsOpenerThatIsMissingOrFailsIsTold_data() {
        QTest::addColumn<QString>("opener");  // the script on PATH; empty for none
        QTest::addColumn<QString>("told");    // a part of the message; empty for none
        QTest::newRow("no xdg-open") << ""
                                     << "Няма програма за отваряне (xdg-open).";
        // The exit code of the script decides the message: 3 means no program for the address, 4
        // means that opening failed, and 0 gives no message.
        QTest::newRow("xdg-open finds no program")
            << "exit 3"
            << "xdg-open завърши с грешка: няма програма, която да го отвори.";
        QTest::newRow("xdg-open fails") << "exit 4"
                                        << "xdg-open завърши с грешка: отварянето не успя.";
        QTest::newRow("xdg-open opens") << "exit 0"
                                        << "";
    }
    void theDesktopsOpenerThatIsMissingOrFailsIsTold() {
        QFETCH(QString, opener);
        QFETCH(QString, told);
        pf::test::TempDir bin;
        if (!opener.isEmpty()) {
            bin.Write("xdg-open", "#!/bin/sh\n" + opener.toStdString() + "\n");
            // Without the right to execute it the script would not be found as a program.
            fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
        }
        const QByteArray path = qgetenv("PATH");
        // PATH holds only the temporary folder, so a real xdg-open can't be found. The script
        // still runs, because it names its shell by full path.
        qputenv("PATH", QByteArray::fromStdString(bin.path().string()));
        // Empty functions select the desktop's opener, in case another one was set before.
        pf::ui::MainWindow::SetLinkOpener({});
        pf::ui::StatisticsWindow::SetOpener({});
        const QString address = QString::fromStdString(m_settings.libraryAddress);
        const QString folder = QString::fromStdString(m_folder->Dir().path().string());
        m_messages->Clear();
        QTest::mouseClick(Get<QLabel>("lblPavrenta"), Qt::LeftButton);
        {
            // Lives in its own block and stays open while the messages are awaited, since a
            // failing opener is reported only after its process has ended.
            pf::ui::StatisticsWindow statistics(pf::TransferStatistics{1, 0, 0, 0}, folder, "");
            statistics.show();
            QTest::mouseClick(statistics.findChild<QPushButton*>("cmdOpenFolder"), Qt::LeftButton);
            // Two messages are due, one for the link and one for the folder. When none is expected
            // there is nothing to wait for, so a second is allowed for a late one to show up.
            if (!told.isEmpty())
                QTRY_COMPARE_WITH_TIMEOUT(m_messages->Shown().size(), size_t(2), 20000);
            else
                QTest::qWait(1000);
        }
        // Goes back only after both openers have been looked up and started.
        qputenv("PATH", path);
        if (told.isEmpty()) {
            QVERIFY(m_messages->Shown().empty());
            return;
        }
        QCOMPARE(m_messages->Shown().size(), size_t(2));
        // The two openers end independently, so their messages can come in either order; each is
        // searched for by the name it starts with.
        for (const QString& what : {address, folder}) {
            const auto& shown = m_messages->Shown();
            const bool found = std::any_of(shown.begin(), shown.end(), [&](const auto& message) {
                const QString text = QString::fromStdString(message.text);
                return text.startsWith("\"" + what + "\" не може да бъде отворен.\r\n") &&
                       text.contains(told);
            });
            QVERIFY2(found, qPrintable(what + " | " + QString::fromStdString(shown.front().text) +
                                       " | " + QString::fromStdString(shown.back().text)));
        }
    }

    void f1ShowsTheHelpAndOtherKeysReachTheField() {
        QString title, text;
        // Set up before F1 is pressed, because the key press returns only after the modal help has
        // closed. The callback reads what it needs and then closes the help with Escape.
        pf::test::WhenModal([&](QWidget* help) {
            title = help->windowTitle();
            text = help->findChild<QTextBrowser*>()->toPlainText();
            QTest::keyClick(help, Qt::Key_Escape);
        });
        QTest::keyClick(Field("txtTitle"), Qt::Key_F1);
        QCOMPARE(title, QString("Помощ"));
        QVERIFY(text.contains("Критерии за търсене") && text.contains("<AUTHOR>"));
        QTest::keyClicks(Field("txtTitle"), "abc");
        QCOMPARE(Field("txtTitle")->text(), QString("abc"));
        // The Escape sent to the help closed only the help; in the main window the same key exits,
        // as the next test shows.
        QVERIFY(m_window->isVisible());
    }

    void escapeRunsExit() {
        QSignalSpy exited(m_window.get(), &pf::ui::MainWindow::exited);
        // Sent to a text field and not to the window, since that is where the focus usually is;
        // the field must not swallow the key.
        QTest::keyClick(Field("txtAuthor"), Qt::Key_Escape);
        QCOMPARE(exited.count(), 1);
        QVERIFY(!m_window->isVisible());
    }
};

// Builds the main function with a QApplication. The moc file is included below because the class
// with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
