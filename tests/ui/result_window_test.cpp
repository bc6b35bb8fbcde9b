/*
 * Clicks and types through the window that lists the filter's results and compares its lines,
 * messages, files and settings with expected values. Each test starts in init with a user INI
 * whose LogFormat is <ID>, so a line is just a work's number and an order can be written as a list
 * of numbers. WithResultWindow filters, opens the list and runs the test's lambda while the list
 * is open. Checks made after it returns concern what the window leaves behind, such as the log
 * file or the main window's extension.
 */
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <memory>

#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/result_window.h"
#include "ui_fixture.h"

namespace {

// Gives the texts in row order, so comparing the result checks the sorting as well as the content.
QStringList Lines(const QWidget* window) {
    QStringList lines;
    const auto* list = window->findChild<QListWidget*>("lstTexts");
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

}  // namespace

class ResultWindowTest : public pf::test::WindowTest {
    Q_OBJECT

  private:
    // Runs the filter with every field empty, opens the list and runs `inside` on it.
    void WithResultWindow(const std::function<void(QWidget*)>& inside) {
        QTest::mouseClick(m_window->findChild<QPushButton*>("cmdFilter"), Qt::LeftButton);
        // Drops whatever the filtering reported, so later counts of messages concern only the list
        // window.
        m_messages->Clear();
        // Without this flag a window that never opened would skip the checks in `inside` and the
        // test would still pass.
        bool opened = false;
        // The handler is set before the click on cmdShowResult, because it has to act while the
        // list is open.
        pf::test::WhenModal([&](QWidget* window) {
            opened = true;
            // A failed check inside the lambda returns only from the lambda, so the closing step
            // below still runs.
            inside(window);
            if (window->isVisible())
                QTest::keyClick(window, Qt::Key_Escape);
        });
        QTest::mouseClick(m_window->findChild<QPushButton*>("cmdShowResult"), Qt::LeftButton);
        QVERIFY(opened);
    }
    // Clicks the option's round mark (the space right of a short caption takes no click).
    static void Sort(QWidget* window, int option) {
        auto* button = window->findChild<QRadioButton*>(QString("optSort%1").arg(option));
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }

  private slots:
    // QtTest calls this before each test function and again for each data row, so no row inherits
    // the sorting or settings of the one before.
    void init() {
        MakeFolder();
        m_folder->WriteUserIni("[Settings]\nLogFormat=<ID>\n");
        QVERIFY(OpenWindow());
    }
    void cleanup() { CloseAll(); }

    // `option` is the number at the end of the optSort button's name; -1 clicks none and expects
    // the order the list opens with.
    void sortOptionsOrderTheList_data() {
        QTest::addColumn<int>("option");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("none: work numbers") << -1 << QStringList{"1", "2", "3", "4", "5"};
        QTest::newRow("author, by character code") << 0 << QStringList{"2", "3", "1", "4", "5"};
        QTest::newRow("title") << 1 << QStringList{"4", "1", "5", "2", "3"};
        QTest::newRow("series: none first") << 2 << QStringList{"1", "4", "5", "2", "3"};
        QTest::newRow("label") << 3 << QStringList{"1", "5", "2", "3", "4"};
        QTest::newRow("year, newest first, ties kept") << 4 << QStringList{"3", "2", "4", "5", "1"};
        QTest::newRow("date added, oldest first") << 7 << QStringList{"5", "1", "2", "3", "4"};
    }
    void sortOptionsOrderTheList() {
        QFETCH(int, option);
        QFETCH(QStringList, order);
        WithResultWindow([&](QWidget* window) {
            QCOMPARE(window->windowTitle(), QString("Резултат от филтрирането"));
            if (option >= 0)
                Sort(window, option);
            QCOMPARE(Lines(window), order);
            // Sorting by title in between must not change the outcome. The series order starts 1,
            // 4 and the title order 4, 1, so a tie settled by the lines on screen would swap them.
            if (option >= 0) {
                Sort(window, 1);
                Sort(window, option);
                QCOMPARE(Lines(window), order);
            }
        });
        QVERIFY(m_messages->Shown().empty());
    }

    void sortOverTheLimitShowsTheFirstOfTheWholeSelection() {
        // 10002 works: the first by author and the newest are past the first 10000 by number.
        std::vector<pf::test::Work> works(10002, {.authors = "Янко Янков", .year = "1950"});
        // Indexes start at 0 and work numbers at 1, so this is work 10001 and the next is 10002.
        works[10000] = {.authors = "Алеко Алеков", .year = "1900"};
        works[10001] = {.authors = "Яна Янева", .year = "2020"};
        m_window.reset();
        m_folder->WriteIndex(works);
        QVERIFY(OpenWindow());
        WithResultWindow([&](QWidget* window) {
            auto* result = qobject_cast<pf::ui::ResultWindow*>(window);
            QCOMPARE(Lines(window).size(), 10000);
            QCOMPARE(Lines(window).front(), QString("1"));
            // The notice about the limit comes from opening the list, before any sort button is
            // clicked.
            QCOMPARE(m_messages->Shown().size(), size_t(1));
            QVERIFY(m_messages->Shown().front().text.find("Сортирането подрежда всички") !=
                    std::string::npos);
            // By author, Алеко (10001) and Яна (10002) precede the many Янко, who stay in number
            // order from 1. By year, 2020 puts 10002 first and the 1950 ties follow as 1, 2.
            // Sorting only the 10000 lines first shown could bring up neither 10001 nor 10002.
            const struct {
                int option;
                QStringList first;
            } cases[] = {{0, {"10001", "10002", "1"}}, {4, {"10002", "1", "2"}}};
            for (const auto& c : cases) {
                // The spy must listen before the click or it could miss the signal; a new one for
                // each case starts its count at zero.
                QSignalSpy sorted(result, &pf::ui::ResultWindow::sorted);
                Sort(window, c.option);
                QTRY_COMPARE_WITH_TIMEOUT(sorted.count(), 1, 30000);
                QCOMPARE(Lines(window).size(), 10000);
                QCOMPARE(Lines(window).mid(0, 3), c.first);
                QVERIFY(!result->Sorting());
            }
        });
    }

    void exportWritesTheLinesAsShown() {
        WithResultWindow([&](QWidget* window) {
            Sort(window, 1);
            QTest::mouseClick(window->findChild<QPushButton*>("cmdExport"), Qt::LeftButton);
        });
        // The file follows the title order chosen in the window, not the work numbers, and each
        // line ends in CR LF, the last one included.
        QCOMPARE(m_folder->ReadText("pavrenta.filter.log"),
                 std::string("4\r\n1\r\n5\r\n2\r\n3\r\n"));
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QCOMPARE(m_messages->Shown().front().text,
                 std::string("Списъкът е експортиран във файл \"pavrenta.filter.log\""));
    }

    // An empty answer and a cancelled prompt are separate cases, but both must leave the list
    // starting with work 1.
    void templateEditorRefillsOnlyOnAnAnswer_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("new template") << "<TITLE> (<YEAR>)" << false << "Под липите (1894)";
        QTest::newRow("empty answer") << "" << false << "1";
        QTest::newRow("cancelled") << "" << true << "1";
    }
    void templateEditorRefillsOnlyOnAnAnswer() {
        QFETCH(QString, answer);
        QFETCH(bool, cancel);
        QFETCH(QString, firstLine);
        std::vector<pf::ui::ShownInput> asked;
        // Answers in place of the input dialog and records what was asked; nullopt stands for
        // cancelling, which differs from an empty string.
        pf::ui::SetInputHook([&](const pf::ui::ShownInput& input) -> std::optional<std::string> {
            asked.push_back(input);
            if (cancel)
                return std::nullopt;
            return answer.toStdString();
        });
        WithResultWindow([&](QWidget* window) {
            QTest::mouseClick(window->findChild<QPushButton*>("Command2"), Qt::LeftButton);
            QCOMPARE(Lines(window).front(), firstLine);
        });
        // The hook refers to this function's local variables, so it has to be removed before they
        // go out of scope.
        pf::ui::SetInputHook({});
        QCOMPARE(asked.size(), size_t(1));
        QCOMPARE(asked.front().prompt, std::string("Оформление на имената за списък:"));
        QCOMPARE(asked.front().title, std::string("Оформление"));
        QCOMPARE(asked.front().proposed, std::string("<ID>"));
        // Only the first row's answer begins with <TITLE>, so finding this text in the INI file
        // means that the new template was saved.
        const bool stored =
            m_folder->ReadText("pavrenta.filter.user.ini").find("LogFormat=<TITLE>") !=
            std::string::npos;
        QCOMPARE(stored, !answer.isEmpty());
    }

    void extensionBoxTakesNoTypingAndHandsItsChoiceToTheMainWindow() {
        auto* mainFormat = m_window->findChild<QComboBox*>("cboFormat");
        mainFormat->setCurrentIndex(3);
        WithResultWindow([&](QWidget* window) {
            auto* format = window->findChild<QComboBox*>("cboFormat");
            QCOMPARE(format->currentText(), QString(".txt"));
            QCOMPARE(format->count(), 8);
            format->setFocus();
            // Neither a letter nor Backspace may alter the text, which stays the choice taken over
            // from the main window.
            QTest::keyClicks(format, "x");
            QTest::keyClick(format, Qt::Key_Backspace);
            QCOMPARE(format->currentText(), QString(".txt"));
            format->setCurrentIndex(7);
            // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so
            // the test emits it itself.
            emit format->activated(7);
        });
        QCOMPARE(mainFormat->currentText(), QString(".pdf"));
        QCOMPARE(m_settings.extension, std::string(".pdf"));
    }

    void openingWithoutAChosenLineSaysSo() {
        WithResultWindow([&](QWidget* window) {
            QTest::mouseClick(window->findChild<QPushButton*>("cmdOpenText"), Qt::LeftButton);
        });
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QCOMPARE(m_messages->Shown().front().text, std::string("Не е избрано произведение."));
        QCOMPARE(m_messages->Shown().front().title, std::string("Грешка"));
    }

    void doubleClickOpensTheWorkInItsReader() {
        const std::filesystem::path folder = m_folder->Dir().path();
        m_folder->Dir().Write("mirror/2.fb2", "FB2");
        // The script writes its first argument, without a line break, to a file beside itself,
        // which shows the exact path the reader was given.
        m_folder->Dir().Write("reader.sh", "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.opened\"\n");
        std::filesystem::permissions(folder / "reader.sh", std::filesystem::perms::owner_all);
        // With SourceFormat <ID> under the mirror folder, work 2 leads to mirror/2.fb2, the file
        // written above.
        m_folder->WriteUserIni("[Settings]\nLogFormat=<ID>\nSourceFormat=<ID>\nDirSource=" +
                               (folder / "mirror").string() +
                               "\nProgram=" + (folder / "reader.sh").string() + "\n");
        m_window.reset();
        m_window = std::make_unique<pf::ui::MainWindow>(m_catalogue, m_settings);
        m_window->show();
        WithResultWindow([&](QWidget* window) {
            auto* list = window->findChild<QListWidget*>("lstTexts");
            QVERIFY(QTest::qWaitForWindowExposed(window));
            // Lays the rows out at once, so that visualItemRect below gives the row's real place
            // to click.
            list->doItemsLayout();
            // Rows count from 0 and nothing is sorted, so this is work 2.
            QListWidgetItem* item = list->item(1);
            const QPoint at = list->visualItemRect(item).center();
            // A double click follows a first click, as it does by hand.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        });
        // The reader is a separate process, so its file may appear only after the clicks have
        // returned.
        QTRY_VERIFY(m_folder->Dir().Exists("reader.sh.opened"));
        QCOMPARE(m_folder->Dir().Read("reader.sh.opened"), (folder / "mirror" / "2.fb2").string());
        QVERIFY(m_messages->Shown().empty());
    }

    // Each way must close the list by itself, inside the lambda, before the helper would send its
    // own Escape; the main window stays open.
    void exitButtonAndEscapeClose() {
        for (const bool escape : {false, true}) {
            WithResultWindow([&](QWidget* window) {
                if (escape)
                    QTest::keyClick(window, Qt::Key_Escape);
                else
                    QTest::mouseClick(window->findChild<QPushButton*>("cmdExit"), Qt::LeftButton);
                QVERIFY(!window->isVisible());
            });
            QVERIFY(m_window->isVisible());
        }
    }
};

// The Q_OBJECT class is declared in a source file, so the code moc generates for it is included
// here, after the class.
QTEST_MAIN(ResultWindowTest)
#include "result_window_test.moc"
