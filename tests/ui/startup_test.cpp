/*
 * Runs the program's start from the splash to its two ends: an open main window, or a `finished`
 * signal with an exit code. Many tests set up files in the folder, build a Startup, call Start(),
 * stop the splash's timer and send 101 ticks by hand; the timer must be stopped after Start() so
 * that no tick of its own is added. The QTRY waits then run the event loop until the load has
 * delivered its result. Failures and rebuilds are followed through `finished` and the recorded
 * messages instead. Two tests also start built programs as child processes, to kill them part way
 * or to run several copies at once.
 */
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "base/cp1251.h"
#include "naming/source_path.h"
#include "platform/instance_lock.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/startup.h"
#include "ui/startup_window.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;

// `m_folder` and `m_messages` come from the base class: the program folder a test edits before it
// builds its Startup, and the record of messages that would have been shown. Edits must come
// before Start(), since that is when the files begin to be read.
class StartupTest : public pf::test::WindowTest {
    Q_OBJECT

  private:
    // The label belongs to the splash, so the pointer is good only as long as the Startup passed
    // in.
    static QLabel* PercentLabel(pf::ui::Startup& startup) {
        return startup.Splash()->findChild<QLabel*>("Label1");
    }
    // Steps the splash by hand so that a test sees every tick.
    static void Ticks(pf::ui::Startup& startup, int count) {
        // Call this only with the splash's timer stopped; otherwise the count of ticks, and with
        // it the 100/101 boundary, is no longer exact.
        for (int i = 0; i < count; ++i)
            startup.Splash()->Tick();
    }

  private slots:
    void initTestCase() { pf::test::QuietOpacityWarnings(); }
    // Qt Test calls this before each test and before each data row, so a row that deletes the
    // index or rewrites an INI file does not hand its changes on to the next.
    void init() { MakeFolder(); }
    // Runs after a failed check too, since a failing QVERIFY or QCOMPARE only returns from the
    // test function.
    void cleanup() { CloseAll(); }

    // The counter grows by 4 a tick and stops at 400, which it reaches on tick 100. Alpha is the
    // counter capped at 255. `ready` comes on the tick after the counter is full and again on each
    // later one, so tick 103 has given it three times.
    void fadeRunsOneStepPerTickAndReportsReadyFromThe101st() {
        pf::ui::StartupWindow splash(false);
        splash.Timer().stop();
        QSignalSpy ready(&splash, &pf::ui::StartupWindow::ready);
        QCOMPARE(splash.Alpha(), 0);
        struct Step {
            int tick, counter, alpha, readies;
        };
        // The rows sit around the two limits. Tick 63 gives 63 * 4 = 252, still under the cap;
        // tick 64 gives 256, shown as 255. Tick 100 fills the counter without a signal, and tick
        // 101 leaves it at 400 and sends the first `ready`.
        const Step steps[] = {{1, 4, 4, 0},       {63, 252, 252, 0}, {64, 256, 255, 0},
                              {65, 260, 255, 0},  {66, 264, 255, 0}, {100, 400, 255, 0},
                              {101, 400, 255, 1}, {103, 400, 255, 3}};
        // `done` carries over from row to row, so each row adds only the missing ticks. The rows
        // must therefore stay in rising order of tick.
        int done = 0;
        for (const Step& step : steps) {
            for (; done < step.tick; ++done)
                splash.Tick();
            QCOMPARE(splash.FadeCounter(), step.counter);
            QCOMPARE(splash.Alpha(), step.alpha);
            QCOMPARE(int(ready.count()), step.readies);
            // The headless platform has no opacity; the X11 run of tools/splash_fade.sh checks
            // what reaches the screen.
            if (QGuiApplication::platformName() != QLatin1String("offscreen"))
                QCOMPARE(splash.windowOpacity(), step.alpha / 255.0);
        }
        // The splash is never shown here, so isVisible() would be false for any child.
        // isVisibleTo() asks whether the label would appear if the splash did, which is what the
        // `false` given to the constructor decides.
        QCOMPARE(splash.findChild<QLabel*>("Label1")->text(), QString("0.00 %"));
        QVERIFY(!splash.findChild<QLabel*>("Label1")->isVisibleTo(&splash));
    }

    // 42.5 is exact in binary floating point, so the two decimals are surely "50" and only the
    // separator can differ between the two rounds.
    void percentShowsTheGivenDecimalSeparator() {
        for (const char* separator : {",", "."}) {
            pf::ui::StartupWindow splash(true, QString::fromLatin1(separator));
            splash.Timer().stop();
            splash.SetBuildProgress(42.5f);
            splash.Tick();
            QCOMPARE(splash.findChild<QLabel*>("Label1")->text(),
                     QString("42") + QLatin1String(separator) + QString("50 %"));
        }
    }

    void headlessFadeWarnsNothing() {
        // A Qt message handler is a plain function pointer, so the lambda can capture nothing. A
        // static local can be reached without a capture; it is set to zero by hand because it
        // outlives the call.
        static int opacityWarnings = 0;
        opacityWarnings = 0;
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                if (text.contains(QLatin1String("opacity")))
                    ++opacityWarnings;
            });
        {
            // The inner block destroys the splash while the counting handler is still in place, so
            // a warning given during its destruction is counted as well.
            pf::ui::StartupWindow splash(false);
            splash.Timer().stop();
            splash.show();
            // Alpha reaches 255 on tick 64, so 70 ticks pass through each opacity of the fade and
            // a few ticks at the full value.
            for (int i = 0; i < 70; ++i)
                splash.Tick();
            QCOMPARE(splash.Alpha(), 255);
        }
        qInstallMessageHandler(previous);
        QCOMPARE(opacityWarnings, 0);
    }

    // Checks both sides of the boundary: after 100 ticks the counter is full but `ready` has not
    // been sent, and one more tick sends it. The wait between them rules out that the window was
    // missing only because the load was slow.
    void mainWindowOpensOnlyAfterReady() {
        pf::ui::Startup startup(m_folder->Internal(), QString(), ".");
        startup.Start();
        startup.Splash()->Timer().stop();
        QVERIFY(startup.Splash()->isVisible());
        Ticks(startup, 100);
        // Give the load every chance to finish: the window still waits for the fade.
        QTest::qWait(300);
        QVERIFY(startup.Main() == nullptr);
        QVERIFY(startup.Splash()->isVisible());
        Ticks(startup, 1);
        // Waits rather than checks at once, because opening the window may still need a turn of
        // the event loop after the tick.
        QTRY_VERIFY(startup.Main() != nullptr);
        QVERIFY(startup.Main()->isVisible());
        QVERIFY(!startup.Splash()->isVisible());
        QCOMPARE(startup.CatalogueState().works.WorkCount(), size_t(5));
        QVERIFY(m_messages->Shown().empty());
    }

    void realTimerAlsoGetsThereAfterTheFade() {
        pf::ui::Startup startup(m_folder->Internal(), QString(), ".");
        startup.Start();
        QTRY_VERIFY_WITH_TIMEOUT(startup.Main() != nullptr, 10000);
        // 400 is the counter's upper limit, so a finished load did not cut the fade short.
        QVERIFY(startup.Splash()->FadeCounter() == 400);
    }

    // The argument text is compared as a whole: no trimming, no folding of case, no splitting into
    // words. Each row is one small departure from "/rebuild" and must give an ordinary start.
    void onlyTheExactSwitchRebuilds_data() {
        QTest::addColumn<QString>("arguments");
        QTest::newRow("nothing") << "";
        QTest::newRow("trailing space") << "/rebuild ";
        QTest::newRow("capitals") << "/REBUILD";
        QTest::newRow("further argument") << "/rebuild now";
        QTest::newRow("leading space") << " /rebuild";
    }
    void onlyTheExactSwitchRebuilds() {
        QFETCH(QString, arguments);
        pf::ui::Startup startup(m_folder->Internal(), arguments, ".");
        startup.Start();
        startup.Splash()->Timer().stop();
        // The percent label is the visible sign of a rebuild. The splash is already shown by
        // Start(), so isVisible() speaks for the label itself.
        QVERIFY(!PercentLabel(startup)->isVisible());
        Ticks(startup, 101);
        QTRY_VERIFY(startup.Main() != nullptr);
        // A rebuild that had been started and broken off could leave its temporary index behind,
        // so its absence is checked besides the open window.
        QVERIFY(!m_folder->Dir().Exists("pavrenta.filter.ttx.tmp"));
    }

    // `broken` is a key that the test turns into a damaged file, while `number` and `advice` are
    // pieces the message must contain. A missing index is reported as 53; an empty index and a
    // malformed INI line both give 9, so there the advice tells them apart.
    void unreadableCatalogueEndsWithItsNumber_data() {
        QTest::addColumn<QString>("broken");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("advice");
        QTest::newRow("missing index") << "no index"
                                       << "Грешка: 53 / "
                                       << "/rebuild";
        QTest::newRow("empty index") << "empty index"
                                     << "Грешка: 9 / "
                                     << "/rebuild";
        QTest::newRow("line without = in [Normalize]") << "bad normalize"
                                                       << "Грешка: 9 / "
                                                       << "[Normalize]";
    }
    void unreadableCatalogueEndsWithItsNumber() {
        QFETCH(QString, broken);
        QFETCH(QString, number);
        QFETCH(QString, advice);
        const auto index = m_folder->Dir().path() / "pavrenta.filter.ttx";
        if (broken == "no index")
            std::filesystem::remove(index);
        else if (broken == "empty index")
            m_folder->WriteText("pavrenta.filter.ttx", "");
        else
            m_folder->WriteMainIni("[Transliterate]\nа=a\n\n[Normalize]\nбез знак\n");
        pf::ui::Startup startup(m_folder->Internal(), QString(), ".");
        QSignalSpy finished(&startup, &pf::ui::Startup::finished);
        // The splash's timer is left running: this start ends by itself, with `finished` as its
        // only outcome. The first argument of the first signal is the exit code.
        startup.Start();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.front().front().toInt(), 1);
        QVERIFY(startup.Main() == nullptr);
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        const pf::ui::ShownMessage& shown = m_messages->Shown().front();
        QCOMPARE(shown.title, std::string("Грешка"));
        QCOMPARE(shown.icon, pf::MessageIcon::Exclamation);
        const QString text = QString::fromStdString(shown.text);
        QVERIFY2(text.contains(number) && text.contains(advice), qPrintable(text));
    }

    // After the report of the failure: the folder, the export files to put there, and the two
    // ways to rebuild (the menu's action and the command that names this folder).
    void aMissingIndexSaysWhereTheExportFilesGo() {
        std::filesystem::remove(m_folder->Dir().path() / "pavrenta.filter.ttx");
        pf::ui::Startup startup(m_folder->Internal(), QString(), ".");
        startup.Start();
        QTRY_COMPARE(m_messages->Shown().size(), size_t(1));
        const std::string& text = m_messages->Shown().front().text;
        // The position of the report is kept because the order matters: the loop below accepts a
        // piece of advice only if it stands later in the text.
        const size_t report = text.find("Грешка: 53 / ");
        QVERIFY2(report != std::string::npos, text.c_str());
        const std::string folder = m_folder->Dir().path().string();
        for (const std::string& advice :
             {"Папка на програмата: " + folder, std::string("text.csv, person.csv"),
              std::string("book_text.csv"), std::string("„Преизграждане на индекса“"),
              "pavrenta.filter --dir " + folder + " /rebuild"}) {
            const size_t at = text.find(advice);
            QVERIFY2(at != std::string::npos && at > report, (advice + " in " + text).c_str());
        }
    }

    // The splash stays on top, so no message may be shown while it is up.
    void splashIsGoneBeforeAnyMessage_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<bool>("removeIndex");
        QTest::newRow("missing index") << "" << true;
        QTest::newRow("rebuild without export files") << "/rebuild" << false;
    }
    // The test puts its own hook in place of the usual recorder, to note at the moment of each
    // message whether the splash was visible. Looking afterwards would not do, as the splash is
    // gone by then in either case.
    void splashIsGoneBeforeAnyMessage() {
        QFETCH(QString, arguments);
        QFETCH(bool, removeIndex);
        if (removeIndex)
            std::filesystem::remove(m_folder->Dir().path() / "pavrenta.filter.ttx");
        pf::ui::Startup startup(m_folder->Internal(), arguments, ".");
        std::vector<bool> splashShown;
        pf::ui::SetMessageHook([&](const pf::ui::ShownMessage&) {
            splashShown.push_back(startup.Splash()->isVisible());
            return true;
        });
        QSignalSpy finished(&startup, &pf::ui::Startup::finished);
        startup.Start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        // The hook holds references to locals of this function, so it is taken out before they go.
        pf::ui::SetMessageHook({});
        // Compares the whole list: a visible splash fails, and so does having no message or more
        // than one.
        QCOMPARE(splashShown, std::vector<bool>{false});
    }

    // Unlike a missing index, a missing main INI file is no error: the start creates it, goes on
    // with an empty replacement table and opens the window.
    void missingMainIniIsCreatedEmpty() {
        std::filesystem::remove(m_folder->Dir().path() / "pavrenta.filter.ini");
        pf::ui::Startup startup(m_folder->Internal(), QString(), ".");
        startup.Start();
        startup.Splash()->Timer().stop();
        Ticks(startup, 101);
        QTRY_VERIFY(startup.Main() != nullptr);
        QVERIFY(m_folder->Dir().Exists("pavrenta.filter.ini"));
        QVERIFY(startup.CatalogueState().transliterate.empty());
    }

    // The list export of the desktop program writes ratings with the separator the start was
    // given, as the command line does.
    void namesShowTheStartsDecimalSeparator_data() {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("comma") << ","
                               << "1 4,5";
        QTest::newRow("point") << "."
                               << "1 4.5";
    }
    // The user INI is written before the Startup is built, so the list format is in force when the
    // window opens. With "<ID> <RATING_1>" the first line is the number, a blank and the rating:
    // "1 4,5" for a comma, "1 4.5" for a point.
    void namesShowTheStartsDecimalSeparator() {
        QFETCH(QString, separator);
        QFETCH(QString, firstLine);
        m_folder->WriteUserIni("[Settings]\nLogFormat=<ID> <RATING_1>\n");
        pf::ui::Startup startup(m_folder->Internal(), QString(), separator.toStdString());
        startup.Start();
        startup.Splash()->Timer().stop();
        Ticks(startup, 101);
        QTRY_VERIFY(startup.Main() != nullptr);
        QTest::mouseClick(startup.Main()->findChild<QPushButton*>("cmdFilter"), Qt::LeftButton);
        QTest::mouseClick(startup.Main()->findChild<QPushButton*>("cmdList"), Qt::LeftButton);
        // Each line ends in "\r\n", so splitting five lines gives a sixth, empty piece.
        const QStringList lines =
            QString::fromStdString(m_folder->ReadText("pavrenta.filter.log")).split("\r\n");
        QCOMPARE(lines.size(), 6);  // five works and the end of the last line
        QCOMPARE(lines.front(), firstLine);
    }

    // A target name goes through both tables of the main INI file: [Normalize] in the name,
    // then [Transliterate] for the option.
    void bothReplacementTablesReachTheNames() {
        m_folder->WriteMainIni("[Transliterate]\nФ=F\n\n[Normalize]\nа=4\n");
        m_folder->WriteUserIni("[Settings]\nTargetFormat=<TITLE>\nTargetTransliterate=1\n");
        pf::ui::Startup startup(m_folder->Internal(), QString(), ".");
        startup.Start();
        startup.Splash()->Timer().stop();
        Ticks(startup, 101);
        QTRY_VERIFY(startup.Main() != nullptr);
        // Example: "Фабриката" becomes "Ф4брик4т4" through а=4 and then "F4брик4т4" through Ф=F.
        // Letters that are in neither table stay Cyrillic, and the folder before the last
        // backslash is left out of the comparison.
        const pf::SourceTarget paths =
            pf::ResolveSourcePath(startup.CatalogueState(), startup.LiveSettings(), 2);
        QVERIFY2(paths.target.ends_with("\\F4брик4т4.fb2"), paths.target.c_str());
    }

    void rebuildShowsItsProgressAndEnds() {
        const std::filesystem::path sample = std::filesystem::path(PF_SOURCE_DIR) / "data";
        // Brings in the export files that a rebuild reads; without them it ends with error 53, as
        // in failedRebuildReportsAndEnds.
        for (const auto& file : std::filesystem::directory_iterator(sample / "sample")) {
            if (file.path().extension() == ".csv")
                std::filesystem::copy_file(file.path(),
                                           m_folder->Dir().path() / file.path().filename());
        }
        // The folder already has a main INI file, and copy_file fails on an existing target unless
        // told to overwrite.
        std::filesystem::copy_file(sample / "pavrenta.filter.ini",
                                   m_folder->Dir().path() / "pavrenta.filter.ini",
                                   std::filesystem::copy_options::overwrite_existing);
        // With the old index gone, the one found at the end can only have been written by this
        // rebuild.
        std::filesystem::remove(m_folder->Dir().path() / "pavrenta.filter.ttx");

        pf::ui::Startup startup(m_folder->Internal(), QStringLiteral("/rebuild"), ".");
        QSignalSpy finished(&startup, &pf::ui::Startup::finished);
        startup.Start();
        // Read straight after Start(), before the event loop runs again: the label must be there
        // from the beginning, not from the first progress report.
        QVERIFY(PercentLabel(startup)->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(finished.front().front().toInt(), 0);
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QCOMPARE(m_messages->Shown().front().text, std::string("Rebuild process completed!"));
        QCOMPARE(m_messages->Shown().front().title, std::string("Build"));
        QCOMPARE(PercentLabel(startup)->text(), QString("100.00 %"));
        QVERIFY(m_folder->Dir().Exists("pavrenta.filter.ttx"));
        // A rebuild is a run of its own: it reports, finishes with code 0 and never goes on to the
        // main window.
        QVERIFY(startup.Main() == nullptr);
        QVERIFY(!startup.Splash()->isVisible());
    }

    // A rebuild of the command-line program stopped between putting the main INI file and the
    // index in place, then killed: the desktop program's next start completes the commit before
    // it reads the index.
    void aCommitCutShortIsCompletedBeforeTheIndexIsRead() {
        const fs::path sample = fs::path(PF_SOURCE_DIR) / "data";
        for (const auto& file : fs::directory_iterator(sample / "sample")) {
            if (file.path().extension() == ".csv")
                fs::copy_file(file.path(), m_folder->Dir().path() / file.path().filename());
        }
        const std::string oldIndex = m_folder->Dir().Read("pavrenta.filter.ttx");
        const std::string oldIni = m_folder->Dir().Read("pavrenta.filter.ini");
        QVERIFY2(qEnvironmentVariableIsSet("PF_BIN_DIR"), "run through ctest");
        const QString cli = QString::fromLocal8Bit(qgetenv("PF_BIN_DIR")) + "/pavrenta.filter-cli";
        // Runs the command-line rebuild in `dir`. With `pauseAt` 0 it runs to its end; otherwise a
        // preloaded library is told to pause at that point and given the file "paused" for its
        // mark, and the process is then killed there.
        auto rebuildIn = [&](const pf::test::TempDir& dir, int pauseAt) {
            QProcess process;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            if (pauseAt > 0) {
                env.insert("LD_PRELOAD", PF_PAUSE_LIBRARY);
                env.insert("PF_PAUSE_AT", QString::number(pauseAt));
                env.insert("PF_PAUSE_FILE",
                           QString::fromStdString((dir.path() / "paused").string()));
                // AddressSanitizer refuses to start when another library is loaded ahead of its
                // runtime, as LD_PRELOAD does. The option is appended after a colon so that
                // options already set stay in force.
                env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
            }
            process.setProcessEnvironment(env);
            process.start(cli, {"--dir", QString::fromStdString(dir.path().string()), "rebuild"});
            // Ends on whichever comes first, the end of the process or the pause mark. The kill
            // below does nothing to a process that has already ended.
            QTRY_VERIFY_WITH_TIMEOUT(
                process.state() == QProcess::NotRunning || fs::exists(dir.path() / "paused"),
                30000);
            process.kill();
            process.waitForFinished();
            fs::remove(dir.path() / "paused");
        };
        auto copyFolder = [&](const pf::test::TempDir& to) {
            fs::copy(m_folder->Dir().path(), to.path(), fs::copy_options::recursive);
        };
        // An undisturbed rebuild in a copy of the folder supplies the contents that a completed
        // commit must lead to.
        pf::test::TempDir whole;
        copyFolder(whole);
        rebuildIn(whole, 0);
        const std::string newIndex = whole.Read("pavrenta.filter.ttx");
        const std::string newIni = whole.Read("pavrenta.filter.ini");
        // Both files have to change, or a folder with one new and one old file could not be
        // recognised by its contents.
        QVERIFY(newIndex != oldIndex && newIni != oldIni);

        // The first stop that leaves one file new and the other old.
        std::unique_ptr<pf::test::TempDir> split;
        // Each point gets a fresh copy, so no attempt builds on what an earlier kill left. The
        // loop stops at the first split folder, and `split` stays null if none of the 40 points
        // gives one.
        for (int point = 1; point <= 40 && !split; ++point) {
            auto dir = std::make_unique<pf::test::TempDir>();
            copyFolder(*dir);
            rebuildIn(*dir, point);
            // True when just one of the two files has its new contents; both old (stopped too
            // early) and both new (commit already done) give false.
            if ((dir->Read("pavrenta.filter.ttx") == newIndex) !=
                (dir->Read("pavrenta.filter.ini") == newIni))
                split = std::move(dir);
        }
        QVERIFY(split != nullptr);

        pf::ui::Startup startup(split->internal(), QString(), ".");
        startup.Start();
        startup.Splash()->Timer().stop();
        Ticks(startup, 101);
        QTRY_VERIFY(startup.Main() != nullptr);
        QCOMPARE(split->Read("pavrenta.filter.ttx"), newIndex);
        QCOMPARE(split->Read("pavrenta.filter.ini"), newIni);
        // The record has to go once both files are in place, so that the next start finds no
        // commit to complete.
        QVERIFY(!split->Exists("pavrenta.filter.commit"));
        // The index has one work a line and no line break after the last, so the works are the
        // breaks plus one: 3 breaks mean 4 works.
        QCOMPARE(startup.CatalogueState().works.WorkCount(),
                 static_cast<size_t>(std::count(newIndex.begin(), newIndex.end(), '\n') + 1));
    }

    // A commit record made by hand moves nothing at the desktop start either: it stays, the
    // error log says why, and the program starts as usual.
    void aPlantedCommitRecordMovesNothingAndIsLogged() {
        // A second folder, apart from the program's, stands for files that a start has no business
        // with.
        pf::test::TempDir home;
        home.Write("junk.txt", "junk");
        home.Write("thesis.odt", "the user's thesis");
        std::string record = "pavrenta.filter commit\n999999 1\n";
        for (const char* name : {"junk.txt", "thesis.odt"}) {
            record += (home.path() / name).string();
            // The paths in the record are separated by NUL bytes. push_back is needed, since
            // appending the literal "\0" would add nothing.
            record.push_back('\0');
        }
        m_folder->Dir().Write("pavrenta.filter.commit", record);

        pf::ui::Startup startup(m_folder->Internal(), QString(), ".");
        startup.Start();
        startup.Splash()->Timer().stop();
        Ticks(startup, 101);
        QTRY_VERIFY(startup.Main() != nullptr);
        QCOMPARE(home.Read("junk.txt"), std::string("junk"));
        QCOMPARE(home.Read("thesis.odt"), std::string("the user's thesis"));
        QCOMPARE(m_folder->Dir().Read("pavrenta.filter.commit"), record);
        // The error log is in Windows-1251 while the literals here are UTF-8, so it is decoded
        // first. Comparing the whole text also proves that there is just this one entry.
        const std::string log = pf::cp1251::Decode(m_folder->Dir().Read("pavrenta.filter.err"));
        QCOMPARE(log, "Грешка при достъп до файл: Записът " +
                          (m_folder->Dir().path() / "pavrenta.filter.commit").string() +
                          " е оставен, без нищо да бъде преместено: посочва файл, който не е "
                          "индексът или основният INI файл: " +
                          (home.path() / "thesis.odt").string() + "\r\n");
        QVERIFY(m_messages->Shown().empty());
    }

    void rebuildWhileAnotherCopyWritesTellsAndEnds() {
        // The lock is held by the test itself for as long as `held` lives, that is until the end
        // of the function, so the rebuild finds the writer's place taken however long it tries.
        const auto held = pf::InstanceLock::TryAcquireWriter(m_folder->Internal());
        QVERIFY(held.has_value());
        const std::string index = m_folder->Dir().Read("pavrenta.filter.ttx");
        pf::ui::Startup startup(m_folder->Internal(), QStringLiteral("/rebuild"), ".");
        QSignalSpy finished(&startup, &pf::ui::Startup::finished);
        startup.Start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(finished.front().front().toInt(), 1);
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QCOMPARE(m_messages->Shown().front().text, std::string(pf::kWriterBusyText));
        QCOMPARE(m_folder->Dir().Read("pavrenta.filter.ttx"), index);
    }

    // The folder has no export files, so the rebuild fails with 53 on its input. It must do so
    // before the index is replaced.
    void failedRebuildReportsAndEnds() {
        pf::ui::Startup startup(m_folder->Internal(), QStringLiteral("/rebuild"), ".");
        QSignalSpy finished(&startup, &pf::ui::Startup::finished);
        startup.Start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(finished.front().front().toInt(), 1);
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QVERIFY(m_messages->Shown().front().text.starts_with("Грешка: 53 / "));
        QCOMPARE(m_messages->Shown().front().title, std::string("Грешка"));
        QVERIFY(m_folder->Dir().Exists("pavrenta.filter.ttx"));  // the old index stays
    }

    // SIGTERM or a closed terminal's SIGHUP ends the program as a close of its window does:
    // the settings are saved; during a packed copy the work in hand is finished, no later work
    // is begun and no packer or temporary stays.
    void aStopSignalEndsTheProgramAsACloseDoes_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("copying");
        QTest::newRow("SIGTERM, window open") << SIGTERM << false;
        QTest::newRow("SIGHUP, window open") << SIGHUP << false;
        QTest::newRow("SIGTERM, during a copy") << SIGTERM << true;
        QTest::newRow("SIGHUP, during a copy") << SIGHUP << true;
    }
    // Stands among the slots but is not run as a test: Qt Test takes only private slots that
    // return void.
    bool SavedPacking() const {
        return m_folder->ReadText("pavrenta.filter.user.ini").find("CompressFB2=1") !=
               std::string::npos;
    }
    void aStopSignalEndsTheProgramAsACloseDoes() {
        QFETCH(int, signal);
        QFETCH(bool, copying);
        const fs::path source = m_folder->Dir().path() / "mirror";
        const fs::path target = m_folder->Dir().path() / "out";
        for (const char* id : {"1", "2", "4", "5"})
            m_folder->Dir().Write(std::string("mirror/") + id + ".fb2", std::string("FB2 ") + id);
        // With "<ID>" for both formats, work 1 is read from mirror/1.fb2 and, when packed, ends up
        // as out/1.fb2.zip.
        m_folder->WriteUserIni("[Settings]\nDirSource=" + source.string() + "\nDirTarget=" +
                               target.string() + "\nSourceFormat=<ID>\nTargetFormat=<ID>\n");
        // The first work ends within the second that a stop leaves the work in hand, the
        // others only long after the stop, however busy the machine.
        m_folder->Dir().Write(
            "7za",
            "#!/bin/sh\ncase \"$5\" in */1.fb2) sleep 0.5 ;; *) sleep 60 ;; esac\n"
            "exec 7za \"$@\"\n");
        // The script can be started only with its execute bit set. It looks at its fifth argument
        // to choose the delay, then `exec` replaces the shell with the 7za found on PATH, so the
        // packer keeps the same process id.
        fs::permissions(m_folder->Dir().path() / "7za", fs::perms::owner_all);
        // A name beginning with ".pavrenta." is taken as the sign of a packing in progress. Before
        // the target folder exists, the error code makes the iterator empty instead of throwing,
        // and the answer is false.
        const auto packing = [&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(target, ec)) {
                if (entry.path().filename().string().starts_with(".pavrenta."))
                    return true;
            }
            return false;
        };

        pf::ui::Startup startup(m_folder->Internal(), QString(), ".");
        QSignalSpy finished(&startup, &pf::ui::Startup::finished);
        // Ties the end of the start-up object to the event loop, as a main function would: without
        // it exec() below would not return with the code.
        connect(&startup, &pf::ui::Startup::finished, qApp,
                [](int code) { QCoreApplication::exit(code); });
        startup.Start();
        QTRY_VERIFY_WITH_TIMEOUT(startup.Main() != nullptr, 10000);
        pf::ui::MainWindow* main = startup.Main();
        // A change that only a save keeps.
        main->findChild<QCheckBox*>("chkPackFB2")->setChecked(true);
        // Shows that the tick in the box is not yet on disk, so finding it there later proves a
        // save made on the way out.
        QVERIFY(!SavedPacking());
        QTimer poll;
        if (copying) {
            main->findChild<QLineEdit*>("txtNumber")->setText("1-5");
            QTest::mouseClick(main->findChild<QPushButton*>("cmdFilter"), Qt::LeftButton);
            // The signal is sent only once a temporary is seen, so it falls in the middle of
            // packing. The timer is stopped first, so that it is raised once and not again 5 ms
            // later.
            connect(&poll, &QTimer::timeout, qApp, [&] {
                if (packing()) {
                    poll.stop();
                    ::raise(signal);
                }
            });
            poll.start(5);
            // Put off until exec() is running, as is the raise in the other branch: a call of
            // exit() before the loop has started would have no effect.
            QTimer::singleShot(0, main, [main] {
                QTest::mouseClick(main->findChild<QPushButton*>("cmdCopy"), Qt::LeftButton);
            });
        } else {
            QTimer::singleShot(0, qApp, [signal] { ::raise(signal); });
        }
        // A hang would keep exec from returning; end the test then, saying why.
        pf::test::Watchdog watchdog("a stop signal does not end the program");
        const int code = qApp->exec();
        watchdog.Done();

        QCOMPARE(code, 0);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!main->isVisible());
        QVERIFY(SavedPacking());
        if (copying) {
            // "PK" are the first bytes of a ZIP file: the work in hand was finished. Work 5 is the
            // last of the range, so its missing file shows that the copy did not run on to the
            // end.
            QCOMPARE(m_folder->Dir().Read("out/1.fb2.zip").substr(0, 2), std::string("PK"));
            QVERIFY(!m_folder->Dir().Exists("out/5.fb2.zip"));
            QVERIFY(!packing());
        }
        // This is the message for a copy stopped by the user; an end by signal must not bring it
        // up.
        for (const pf::ui::ShownMessage& message : m_messages->Shown())
            QVERIFY2(message.text != "Процесът е спрян от потребителя.", message.text.c_str());
    }

    void secondCopyEndsAtOnceAndLeavesTheFirstRunning() {
        const QString built = qEnvironmentVariable("PF_BIN_DIR") + "/pavrenta.filter";
        QVERIFY2(QFile::exists(built), qPrintable(built));
        const QString program =
            QString::fromStdString(m_folder->Dir().path().string()) + "/pavrenta.filter";
        // Both copies are started from this one file in the test folder, so they compete for the
        // same lock. QFile::copy carries the permissions over, which keeps the copy executable.
        QVERIFY(QFile::copy(built, program));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(program, {});
        QVERIFY(first.waitForStarted());
        // The first copy holds the lock once its main window could be up.
        QTest::qWait(1500);
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(program, {});
        // The second copy has to end by itself, with code 0 and nothing on standard output, while
        // the first goes on running.
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAll(), QByteArray());
        QCOMPARE(first.state(), QProcess::Running);
        first.kill();
        first.waitForFinished();

        // A copy that was killed leaves no lock behind.
        QProcess third;
        third.setProcessEnvironment(environment);
        third.start(program, {});
        QVERIFY(third.waitForStarted());
        // The check is turned round here: still running after 1.5 seconds means that the lock was
        // obtained, as a copy that finds it taken ends at once.
        QVERIFY(!third.waitForFinished(1500));
        third.kill();
        third.waitForFinished();
    }
};

// Supplies main() with a QApplication, which the widgets need and whose event loop the stop-signal
// test runs through qApp.
QTEST_MAIN(StartupTest)
#include "startup_test.moc"
