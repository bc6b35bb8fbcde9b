// The main window's additions around the criteria: the count while typing, the named filters
// and the names before the copy, each checked against the core and the command line.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/cp1251.h"
#include "config/saved_filters.h"
#include "filter/filter_run.h"
#include "ui/main_window.h"
#include "ui/transfer_plan_window.h"
#include "ui_fixture.h"

namespace {

// The wording the window's count label must show, compared in full. The total is fixed at 5
// because the catalogue these tests open holds five works, so Count(2) gives "Избрани: 2 от 5".
QString Count(int selected) {
    return QString("Избрани: %1 от 5").arg(selected);
}

// Sleeps in short steps, so that a test can also let it notice the stop.
void Sleep(std::chrono::milliseconds total, const std::atomic<bool>* stop) {
    // Adds up the steps asked for, not the clock, so the total is a minimum: 400 ms is 80 naps of
    // at least 5 ms each.
    for (auto slept = std::chrono::milliseconds(0); slept < total;
         slept += std::chrono::milliseconds(5)) {
        // The stop is looked at before each nap, so a told worker returns after about one step
        // even from a 20000 ms sleep. A null pointer makes the sleep deaf to the stop, for tests
        // that need a worker which runs on.
        if (stop != nullptr && stop->load())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The test's runner must set PF_BIN_DIR. When it is unset the variable reads as empty, the path
// begins at the root, and the tests that start the command line fail.
QString Cli() {
    return qEnvironmentVariable("PF_BIN_DIR") + "/pavrenta.filter-cli";
}

}  // namespace

// Types into the real window and checks what it shows against the catalogue, the files on disk and
// the command line. An edit starts a count on a worker, whose number comes back through
// liveCountShown. The hooks let a test slow, hold or observe that worker, or answer a name prompt.
// Every test starts from a fresh folder and window with no count running, and a test that changes
// the ini or the filters file by hand has to reopen the window to have it read.
class CriteriaExtrasTest : public pf::test::WindowTest {
    Q_OBJECT

  private:
    void Click(const char* name) { QTest::mouseClick(Get(name), Qt::LeftButton); }
    // The start's own count has ended.
    void WaitForQuiet() { QTRY_VERIFY_WITH_TIMEOUT(!m_window->LiveCountRunning(), 10000); }
    QString FiltersFile() const {
        return QString::fromStdString(
            (m_folder->Dir().path() / std::string(pf::kFiltersFileName)).string());
    }

  private slots:
    // Opening the window starts a count of its own. It has to end here, or its signal would land
    // in a test's spy and its worker could run into a test's hook.
    void init() {
        MakeFolder();
        QVERIFY(OpenWindow());
        WaitForQuiet();
    }
    // The hooks are static and outlive the window, while their lambdas refer to locals of the test
    // that has just returned. Left set, they would be called by the count that the next test's
    // window starts.
    void cleanup() {
        pf::ui::MainWindow::SetLiveCountHook({});
        pf::ui::SetInputHook({});
        CloseAll();
    }

    void countFollowsTheEditsAndShowsNoAbandonedCount() {
        // A slow count that does not notice the stop: the one overtaken by an edit still ends,
        // and its number must not reach the screen.
        std::atomic<int> counts{0};
        // Runs on the count's worker, which is why the counter is atomic. The stop flag is ignored
        // on purpose.
        pf::ui::MainWindow::SetLiveCountHook([&](const std::atomic<bool>&) {
            ++counts;
            Sleep(std::chrono::milliseconds(400), nullptr);
        });
        QSignalSpy shown(m_window.get(), &pf::ui::MainWindow::liveCountShown);
        Field("txtAuthor")->setText("азаров");  // works 2 and 3
        // The first count must be inside its hook before the second edit. Two edits made in one go
        // would end as a single count, as the second half of this test shows, and nothing would be
        // overtaken.
        QTRY_COMPARE_WITH_TIMEOUT(counts.load(), 1, 5000);
        Field("txtAuthor")->setText("вълев");  // work 1, typed while the count runs
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 10000);
        WaitForQuiet();
        // Both counts ran to their end but one number was shown. The overtaken count would have
        // said 2, the newer one says 1.
        QCOMPARE(counts.load(), 2);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().first().toString(), Count(1));
        QCOMPARE(m_window->LiveCountText(), Count(1));

        // Keys in quick succession make one count, of the last text.
        shown.clear();
        // Set back only after WaitForQuiet, when no worker can still add to it.
        counts = 0;
        pf::ui::MainWindow::SetLiveCountHook([&](const std::atomic<bool>&) { ++counts; });
        // No event loop turn comes between these edits, so they must end as one count. Clearing
        // the author belongs to the same burst: "вълев" is still there from the first half and
        // would narrow the two works titled "фабриката".
        for (const char* text : {"ф", "фа", "фабриката"})
            Field("txtTitle")->setText(text);
        Field("txtAuthor")->clear();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 10000);
        WaitForQuiet();
        QCOMPARE(counts.load(), 1);
        QCOMPARE(shown.first().first().toString(), Count(2));
    }

    void countStartsOnTheFirstKeyWithoutAWait() {
        std::atomic<bool> started{false};
        pf::ui::MainWindow::SetLiveCountHook([&](const std::atomic<bool>&) { started = true; });
        Field("txtAuthor")->setText("азаров");
        // One turn of the event loop and no more: a count that waits for a timer of its own
        // would never start here.
        QCoreApplication::processEvents();
        // This loop yields without running events, so the count has to start on another thread
        // from the single turn above. The bound makes a count that does not start fail the check
        // below instead of hanging the test.
        for (int i = 0; i < 10'000'000 && !started.load(); ++i)
            std::this_thread::yield();
        QVERIFY(started.load());
    }

    // The hardest order for a stale number: the old count finishes last, after the newer one is
    // already on the screen. It also shows that a newer count does not wait for the one it
    // overtook.
    void aCountOvertakenByANewerKeyNeverShowsItsNumber() {
        // The first count is held, past its stop, until the newer key's count has been shown.
        std::atomic<int> calls{0};
        std::atomic<bool> held{false}, open{false};
        pf::ui::MainWindow::SetLiveCountHook([&](const std::atomic<bool>&) {
            // The first call sees 0 and goes on to be held; the second sees 1 and returns at once,
            // so its count can finish while the first still waits.
            if (calls++ != 0)
                return;
            held = true;
            while (!open.load())
                std::this_thread::yield();
        });
        QSignalSpy shown(m_window.get(), &pf::ui::MainWindow::liveCountShown);
        Field("txtAuthor")->setText("азаров");  // works 2 and 3
        QTRY_VERIFY_WITH_TIMEOUT(held.load(), 10000);
        Field("txtAuthor")->setText("вълев");  // work 1
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 10000);
        // Opened only once the newer number is shown, so the old result of 2 arrives late, if it
        // arrives at all.
        open = true;
        WaitForQuiet();
        // Gives the event loop time to hand over a late result, which the checks below would then
        // see.
        QTest::qWait(50);
        QCOMPARE(calls.load(), 2);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().first().toString(), Count(1));
        QCOMPARE(m_window->LiveCountText(), Count(1));
    }

    // Each row names one field, the text typed into it with the author empty, and the exact label
    // expected.
    void countIsWhatTheRunSelectsAndChangesNothing_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a pair") << "txtLabel"
                                << "фантастика" << Count(2);
        QTest::newRow("no work") << "txtTitle"
                                 << "няма такова" << Count(0);
        QTest::newRow("a date") << "txtAddedEnd"
                                << "31.12.2011" << Count(4);
        // A single space is not an empty field: it is taken as text that is no date, so the label
        // gives the reason in place of a number.
        QTest::newRow("a date that is none") << "txtAddedBegin"
                                             << " "
                                             << "Неправилна дата на добавяне";
        // Setting an empty author changes nothing here; it is the clear() before it, removing
        // "азаров", that sets off the count of all five works.
        QTest::newRow("nothing") << "txtAuthor"
                                 << "" << Count(5);
    }
    void countIsWhatTheRunSelectsAndChangesNothing() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // A run before, whose selection the count must leave alone.
        Field("txtAuthor")->setText("азаров");
        Click("cmdFilter");
        WaitForQuiet();
        // Taken after the run for "азаров", which matches 2 works with 1 active criterion. The
        // count that follows must leave all three as they are.
        const std::vector<int32_t> counts = m_catalogue.works.MatchCounts();
        QSignalSpy spy(m_window.get(), &pf::ui::MainWindow::liveCountShown);
        Field("txtAuthor")->clear();
        Field(field.toLatin1().constData())->setText(text);
        QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 10000);
        WaitForQuiet();
        QCOMPARE(spy.last().first().toString(), shown);
        QCOMPARE(m_catalogue.works.MatchCounts(), counts);
        QCOMPARE(pf::MatchTotal(m_catalogue), 2);
        QCOMPARE(pf::ActiveCriteria(m_catalogue), int16_t(1));
        // The edits made since the run have left its result out of date, so it can no longer be
        // opened.
        QVERIFY(!Get("cmdShowResult")->isEnabled());

        // The button still does what it did: the run's report, and the same number.
        m_messages->Clear();
        Click("cmdFilter");
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        if (shown.startsWith("Избрани")) {
            const QString number = shown.section(' ', 1, 1);
            // In "Избрани: 4 от 5" the second word is the number, here "4". The space added after
            // it keeps "4" from matching a report that begins with "45".
            QVERIFY(
                QString::fromStdString(m_messages->Shown().front().text).startsWith(number + " "));
            QCOMPARE(QString::number(pf::MatchTotal(m_catalogue)), number);
        } else {
            QCOMPARE(m_messages->Shown().front().title, std::string("Грешка"));
        }
    }

    void closingStopsTheCountAndWaitsForIt() {
        std::atomic<bool> started{false}, sawStop{false};
        pf::ui::MainWindow::SetLiveCountHook([&](const std::atomic<bool>& stop) {
            started = true;
            Sleep(std::chrono::milliseconds(20000), &stop);
            // Written after the sleep has ended, so the test can read true only if the window
            // waited for the hook to return. The hook also uses the test's locals, which must
            // still exist at that point.
            sawStop = stop.load();
        });
        Field("txtTitle")->setText("пустинята");
        QTRY_VERIFY_WITH_TIMEOUT(started.load(), 5000);
        m_window.reset();
        // The window waited for its worker, which had been told to stop.
        QVERIFY(sawStop.load());
    }

    void theRunWaitsForACountItOvertakes() {
        std::atomic<bool> started{false}, sawStop{false};
        pf::ui::MainWindow::SetLiveCountHook([&](const std::atomic<bool>& stop) {
            started = true;
            Sleep(std::chrono::milliseconds(20000), &stop);
            sawStop = stop.load();
        });
        QSignalSpy shown(m_window.get(), &pf::ui::MainWindow::liveCountShown);
        Field("txtLabel")->setText("хумор");
        QTRY_VERIFY_WITH_TIMEOUT(started.load(), 5000);
        Click("cmdFilter");
        // The worker was stopped and waited for before the run changed the catalogue.
        QVERIFY(sawStop.load());
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QVERIFY(m_messages->Shown().front().text.starts_with("1 "));
        // This signal came during the click itself, so the run shows its own number without
        // another count. The wait below would reveal a second number from the stopped one.
        QCOMPARE(shown.count(), 1);
        QCOMPARE(m_window->LiveCountText(), Count(1));
        QTest::qWait(300);
        QCOMPARE(shown.count(), 1);
    }

    void anUnreadableFiltersFileIsReported() {
        // A directory under the file's name cannot be read or written as a file, whatever rights
        // the test's user has.
        std::filesystem::create_directory(FiltersFile().toStdString());
        pf::ui::SetInputHook([](const pf::ui::ShownInput&) -> std::optional<std::string> {
            return std::string("Първи");
        });
        Click("cmdSaveFilter");
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QCOMPARE(m_messages->Shown().front().title, std::string("Запазени филтри"));
        // Only the beginning is compared, since the reason after "Грешка: " is not fixed by the
        // test.
        QVERIFY(m_messages->Shown().front().text.starts_with(
            "Файлът \"pavrenta.filter.filters.ini\" не може да бъде прочетен или записан.\r\n"
            "Грешка: "));
        QCOMPARE(Get<QComboBox>("cboSavedFilters")->count(), 0);
    }

    void savedFilterComesBackAsTypedAndTheCommandLineUsesIt() {
        std::vector<std::string> answers = {"  Фабрики  "};
        // Answers the name prompt in place of the user. The spaces around the name must be gone by
        // the time it reaches the file, the box and the command line.
        pf::ui::SetInputHook([&](const pf::ui::ShownInput& input) -> std::optional<std::string> {
            if (answers.empty())
                return std::nullopt;
            const std::string answer = answers.front();
            answers.erase(answers.begin());
            (void)input;
            return answer;
        });
        Field("txtAuthor")->setText("азаров");
        Field("txtYearNot")->setText("1952");
        Get<QCheckBox>("chkSerieAll")->setChecked(true);
        // The fields write into the settings as they are typed into, so this copy is what the file
        // must hold after the save and what loading must bring back.
        const pf::Criteria saved = m_settings.criteria;
        Click("cmdSaveFilter");
        QVERIFY(m_messages->Shown().empty());
        QVERIFY(QFile::exists(FiltersFile()));
        auto filters = pf::SavedFilters::Load(m_folder->Internal());
        QVERIFY(filters.ok());
        QCOMPARE(filters->Names(), std::vector<std::string>{"Фабрики"});
        const auto found = filters->Find("Фабрики");
        QVERIFY(found.ok() && *found == saved);
        const auto* box = Get<QComboBox>("cboSavedFilters");
        QCOMPARE(box->currentText(), QString("Фабрики"));

        // The command line selects what the window's run selects.
        Click("cmdFilter");
        const int32_t total = pf::MatchTotal(m_catalogue);
        QProcess cli;
        // A separate process that gets just the folder and the filter's name, so an equal number
        // means that the file alone carries the whole filter.
        cli.start(Cli(), {"--dir", QString::fromStdString(m_folder->Dir().path().string()), "count",
                          "--filter", "Фабрики"});
        QVERIFY(cli.waitForFinished(30000));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
        QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()).trimmed(), QString::number(total));

        // Loaded into cleared fields, as if typed: the fields, the settings and the marks.
        Click("cmdClearFilter");
        QVERIFY(!Get("cmdFilterTab0")->font().bold());
        Click("cmdLoadFilter");
        QCOMPARE(m_settings.criteria, saved);
        QCOMPARE(Field("txtAuthor")->text(), QString("азаров"));
        QCOMPARE(Field("txtYearNot")->text(), QString("1952"));
        QVERIFY(Get<QCheckBox>("chkSerieAll")->isChecked());
        // A tab is bold while it holds a criterion. The clear above took the mark away, so this
        // one comes from the load.
        QVERIFY(Get("cmdFilterTab0")->font().bold());
        QVERIFY(!Get("cmdFilterTab2")->font().bold());
        // No event loop turn has been taken since the load, so the count it sets off can still be
        // caught by a spy made here.
        QSignalSpy shown(m_window.get(), &pf::ui::MainWindow::liveCountShown);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 10000);
        QCOMPARE(shown.last().first().toString(), Count(total));
    }

    void renameAndDeleteChangeTheFile() {
        std::vector<std::string> answers = {"Първи", "Втори", "[лошо]", "втори", "Трети"};
        pf::ui::SetInputHook([&](const pf::ui::ShownInput&) -> std::optional<std::string> {
            // One answer for each prompt, in order: two saves, a rename with a bad name, one with
            // a taken name and one that works. A step that opens another prompt needs another
            // answer, since front() on an empty vector is undefined.
            const std::string answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        });
        // Reads the file anew at each call, so the checks see the disk and not the window's
        // memory. The "?" keeps a failed read from passing as an empty list.
        auto names = [&] {
            auto filters = pf::SavedFilters::Load(m_folder->Internal());
            return filters.ok() ? filters->Names() : std::vector<std::string>{"?"};
        };
        auto* box = Get<QComboBox>("cboSavedFilters");
        QVERIFY(!Get("cmdLoadFilter")->isEnabled());
        Field("txtTitle")->setText("липите");
        Click("cmdSaveFilter");
        Field("txtTitle")->setText("стола");
        Click("cmdSaveFilter");
        QCOMPARE(names(), (std::vector<std::string>{"Първи", "Втори"}));
        QCOMPARE(box->count(), 2);
        QVERIFY(Get("cmdDeleteFilter")->isEnabled());

        // A bad name and a taken one are refused with the reason, and nothing changes.
        box->setCurrentIndex(0);
        Click("cmdRenameFilter");
        Click("cmdRenameFilter");
        QCOMPARE(m_messages->Shown().size(), size_t(2));
        QCOMPARE(m_messages->Shown()[0].text, std::string(pf::kFilterNameBad));
        // "втори" is refused because of "Втори": names that differ only in case count as the same.
        // The message repeats the name as it was typed.
        QCOMPARE(m_messages->Shown()[1].text, std::string(pf::kFilterNameTaken) + "втори");
        QCOMPARE(names(), (std::vector<std::string>{"Първи", "Втори"}));
        m_messages->Clear();
        Click("cmdRenameFilter");
        // The renamed filter keeps its place in the order.
        QCOMPARE(names(), (std::vector<std::string>{"Трети", "Втори"}));
        QCOMPARE(box->currentText(), QString("Трети"));

        // Deleting asks first; No keeps it.
        m_messages->AnswerNext(false);
        Click("cmdDeleteFilter");
        QCOMPARE(names(), (std::vector<std::string>{"Трети", "Втори"}));
        QCOMPARE(m_messages->Shown().back().buttons, pf::ui::MessageButtons::YesNo);
        Click("cmdDeleteFilter");
        QCOMPARE(names(), (std::vector<std::string>{"Втори"}));
        box->setCurrentIndex(0);
        Click("cmdLoadFilter");
        // "стола" was saved under "Втори", so the rename and the deletion of the other filter left
        // this one's contents alone.
        QCOMPARE(Field("txtTitle")->text(), QString("стола"));
        Click("cmdDeleteFilter");
        QCOMPARE(names(), std::vector<std::string>{});
        QVERIFY(!Get("cmdLoadFilter")->isEnabled());
    }

    void aFilterThatCannotBeReadIsRefusedAndKeptBySaves() {
        // Written by hand: a key misspelt, beside a filter that reads.
        std::string number;
        // Makes 20000 pairs, 40000 characters, where a QLineEdit cuts its text at 32767 unless
        // told otherwise. A field that kept the default would lose the end of the number.
        while (number.size() < 40000)  // longer than a line edit holds by default
            number += "1|";
        const std::string byHand =
            "[Грешен]\r\nAutor=азаров\r\n[Добър]\r\nAuthor=азаров\r\nNumber=" + number + "\r\n";
        // The file is kept in cp1251, so text written by hand must be encoded before the window
        // can read it.
        m_folder->Dir().Write(pf::kFiltersFileName, pf::cp1251::Encode(byHand));
        m_window.reset();
        QVERIFY(OpenWindow());
        WaitForQuiet();
        auto* box = Get<QComboBox>("cboSavedFilters");
        QCOMPARE(box->count(), 2);

        Field("txtTitle")->setText("липите");
        box->setCurrentIndex(0);
        Click("cmdLoadFilter");
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QVERIFY(m_messages->Shown()[0].text.starts_with(pf::kFilterUnreadable));
        // The title typed before the load is still in the field and in the settings, so a refused
        // filter changes nothing, not even in part.
        QCOMPARE(Field("txtTitle")->text(), QString("липите"));
        QCOMPARE(m_settings.criteria.title, std::string("липите"));
        QCOMPARE(box->currentText(), QString("Грешен"));

        // Saving another filter leaves it as it was written.
        pf::ui::SetInputHook([](const pf::ui::ShownInput&) -> std::optional<std::string> {
            return std::string("Трети");
        });
        Click("cmdSaveFilter");
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        // Compared as raw bytes: the misspelt key and the long number stay as written and the new
        // filter comes after them.
        QVERIFY(m_folder->Dir().Read(pf::kFiltersFileName).starts_with(pf::cp1251::Encode(byHand)));

        box->setCurrentIndex(box->findText("Добър"));
        Click("cmdLoadFilter");
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QCOMPARE(Field("txtAuthor")->text(), QString("азаров"));
        // A loaded filter replaces every criterion and does not add to them: this one has no
        // title, so the typed "липите" goes.
        QCOMPARE(Field("txtTitle")->text(), QString());
        QCOMPARE(m_settings.criteria.number, number);
        QCOMPARE(Field("txtNumber")->text().size(), qsizetype(number.size()));
    }

    void namesBeforeTheCopyAreTheDryRunsLines() {
        namespace fs = std::filesystem;
        const fs::path books = m_folder->Dir().path() / "books";
        const fs::path target = m_folder->Dir().path() / "target";
        fs::create_directories(books);
        fs::create_directories(target);
        // Sources exist for numbers 1 and 3 only, so other selected works have nothing to copy
        // from.
        for (const char* name : {"00001.fb2", "00003.fb2"})
            m_folder->Dir().Write("books/" + std::string(name), "<книга/>");
        m_folder->WriteUserIni("[Settings]\nDirSource=" + books.string() +
                               "\nDirTarget=" + target.string() +
                               "\nSourceFormat=<ID5>\nTargetFormat=<AUTHOR> - <TITLE>\n"
                               "Extension=.fb2\nYearNot=1894\n");
        m_window.reset();
        QVERIFY(OpenWindow());
        WaitForQuiet();
        // The criterion came from the ini, which is also where the command line's --saved-criteria
        // takes it from, so both sides select the same works.
        QCOMPARE(Field("txtYearNot")->text(), QString("1894"));
        // A target that is there already.
        const std::string existing = "Айвор Азаров - Фабриката.fb2";
        m_folder->Dir().Write("target/" + existing, "x");

        QVERIFY(!Get("cmdNames")->isEnabled());
        Click("cmdFilter");
        QCOMPARE(Get("cmdNames")->isEnabled(), Get("cmdCopy")->isEnabled());
        QVERIFY(Get("cmdNames")->isEnabled());

        QStringList rows, notes;
        // Set up before the click, because the click does not return until the modal window is
        // closed.
        pf::test::WhenModal([&](QWidget* window) {
            QCOMPARE(window->objectName(), QString("frmNames"));
            const QAbstractItemModel* list = window->findChild<QTableView*>("lstNames")->model();
            for (int i = 0; i < list->rowCount(); ++i) {
                rows << list->index(i, 0).data().toString() + "\t" +
                            list->index(i, 1).data().toString() + "\t" +
                            list->index(i, 2).data().toString();
                notes << list->index(i, 2).data().toString();
            }
            window->close();
        });
        Click("cmdNames");

        QProcess cli;
        cli.start(Cli(), {"--dir", QString::fromStdString(m_folder->Dir().path().string()), "copy",
                          "--saved-criteria", "--dry-run"});
        QVERIFY(cli.waitForFinished(30000));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
        // Skipping empty parts drops the piece after the last line break, which would otherwise
        // count as a fifth line.
        const QStringList printed =
            QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 4);
        // Each row's three columns, joined by tabs, must equal the printed line, and in the same
        // order.
        QCOMPARE(rows, printed);
        // A taken name is a repeat before its missing source counts, as the copy decides.
        const QString noSource = QString::fromUtf8("липсва източник");
        QCOMPARE(notes, (QStringList{QString::fromUtf8("съществува — ще се пропусне"),
                                     QString::fromUtf8("ново"), noSource, noSource}));
        // Nothing was copied.
        QCOMPARE(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
        QCOMPARE(Get("cmdNames")->isEnabled(), Get("cmdCopy")->isEnabled());
        // An edit after the run makes its selection out of date, so the names cannot be shown
        // until the filter is run again.
        Field("txtYear")->setText("1");
        QVERIFY(!Get("cmdNames")->isEnabled());
    }
};

// The windows under test need a full QApplication, which this main creates. The moc file is
// included after the class because Q_OBJECT is used in a source file.
QTEST_MAIN(CriteriaExtrasTest)
#include "criteria_extras_test.moc"
