// The real desktop program's start as a user meets it on a terminal: options it does not take,
// no screen to show windows on, and an instance lock that is stale, not the user's, or held by
// a copy that does not answer. None of them may end the program without a word.
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "platform/instance_lock.h"
#include "support/environment.h"
#include "support/processes.h"
#include "ui/single_instance.h"
#include "ui/ui_fixture.h"
#include "ui/window_toolkit.h"

namespace {

QString Program() {
    return qEnvironmentVariable("PF_BIN_DIR") + "/pavrenta.filter";
}

// What a program wrote to standard error once it holds `part`, or all it wrote when it ended
// or the time ran out first.
QString WaitForError(QProcess& process, const QString& part, int ms) {
    QString err;
    QElapsedTimer timer;
    timer.start();
    while (!err.contains(part) && timer.elapsed() < ms) {
        if (process.state() == QProcess::NotRunning) {
            err += QString::fromUtf8(process.readAllStandardError());
            break;
        }
        process.waitForReadyRead(100);
        err += QString::fromUtf8(process.readAllStandardError());
    }
    return err;
}

}  // namespace

class DesktopStartTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        m_folder = std::make_unique<pf::test::ProgramFolder>();
        m_folder->WriteIndex(pf::test::ProgramFolder::SmallLibrary());
        m_folder->WriteMainIni(pf::test::ProgramFolder::SmallMainIni());
        m_home = std::make_unique<pf::test::TempDir>();
    }
    void cleanup() {
        m_folder.reset();
        m_home.reset();
    }

    // As pavrenta.filter-cli does: a message on standard error, the usage, status 2, and
    // nothing opened or written. The toolkit's own options are no mistake.
    void unknownOptionsAndMissingValuesEndWithStatus2_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        QTest::newRow("a misspelt --dir") << QStringList{"--dri", "X"} << "Непозната опция: --dri";
        QTest::newRow("--dir without a folder")
            << QStringList{"--dir"} << "Опцията --dir изисква папка";
        QTest::newRow("--dir= without a folder")
            << QStringList{"/rebuild", "--dir="} << "Опцията --dir изисква папка";
        QTest::newRow("beside the toolkit's own option")
            << QStringList{"-platform", "offscreen", "--bogus"} << "Непозната опция: --bogus";
    }
    void unknownOptionsAndMissingValuesEndWithStatus2() {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        QProcess program;
        program.setProcessEnvironment(Environment());
        program.start(Program(), args);
        QVERIFY(program.waitForFinished(30000));
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        QVERIFY2(err.contains("pavrenta.filter: " + says), qPrintable(err));
        QVERIFY2(err.contains("Употреба: pavrenta.filter"), qPrintable(err));
        QVERIFY(!std::filesystem::exists(m_home->path() / ".local"));
    }

    // No screen: a message and status 1 instead of Qt's abort (SIGABRT, status 134), whichever
    // platform the toolkit would try, and before anything is made in the data folder.
    void noDisplayEndsWithAMessageAndStatus1_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("display");
        QTest::newRow("nothing set") << QString() << QString();
        QTest::newRow("X11 asked for, no DISPLAY") << "xcb" << QString();
        QTest::newRow("Wayland asked for, no WAYLAND_DISPLAY") << "wayland" << QString();
        // A display number that no X server serves here.
        QTest::newRow("a DISPLAY that does not answer") << "xcb"
                                                        << ":" + FreeDisplay();
    }
    void noDisplayEndsWithAMessageAndStatus1() {
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QProcessEnvironment environment = Environment();
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        if (!platform.isEmpty())
            environment.insert("QT_QPA_PLATFORM", platform);
        if (!display.isEmpty())
            environment.insert("DISPLAY", display);
        for (const QStringList& args : {QStringList{}, QStringList{"/rebuild"}}) {
            QProcess program;
            program.setProcessEnvironment(environment);
            program.start(Program(), args);
            QVERIFY(program.waitForFinished(30000));
            const QString err = QString::fromUtf8(program.readAllStandardError());
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 1);
            QVERIFY2(err.contains(QString::fromUtf8(pf::ui::kNoDisplayText.data(),
                                                    pf::ui::kNoDisplayText.size())),
                     qPrintable(err));
            QVERIFY2(err.contains("pavrenta.filter-cli"), qPrintable(err));
            QVERIFY(!std::filesystem::exists(m_home->path() / ".local"));
        }
    }

    // Without XDG_RUNTIME_DIR the lock is in a folder pavrenta.filter-UID of the temporary
    // folder. One of that name that is no folder of the user's (here a link, as another user
    // could plant) is refused with a message that names it: never a silent end with status 0.
    void aLockFolderThatIsNotTheUsersIsToldOf() {
        const pf::test::TempDir temporary, elsewhere;
        const std::string own =
            (temporary.path() / ("pavrenta.filter-" + std::to_string(::geteuid()))).string();
        std::filesystem::create_directory_symlink(elsewhere.path(), own);
        const pf::test::EnvironmentValue tmp("TMPDIR", temporary.path().string());
        const pf::test::EnvironmentValue xdg("XDG_RUNTIME_DIR", std::nullopt);
        QProcess program;
        program.setProcessEnvironment(Environment());
        program.start(Program(), {"--dir", QString::fromStdString(m_folder->Dir().path())});
        const QString err = WaitForError(program, QString::fromStdString(own), 30000);
        QVERIFY2(err.contains("Програмата не може да провери дали вече работи"), qPrintable(err));
        QVERIFY2(err.contains(QString::fromStdString(own)), qPrintable(err));
        // It shows the message in a box, or has ended with a failure.
        if (program.state() == QProcess::NotRunning)
            QCOMPARE(program.exitCode(), 1);
        program.kill();
        program.waitForFinished();
        QVERIFY(std::filesystem::is_empty(elsewhere.path()));
    }

    // A lock file left by a copy that ended (its process id is no process now) is taken over:
    // the program starts and answers a second start.
    void aStaleLockIsTakenOver() {
        const pf::test::TempDir temporary;
        const pf::test::EnvironmentValue tmp("TMPDIR", temporary.path().string());
        const pf::test::EnvironmentValue xdg("XDG_RUNTIME_DIR", std::nullopt);
        const std::string folder = m_folder->Internal();
        const auto path = pf::InstanceLock::LockFilePath(folder);
        QVERIFY(path.ok());
        std::ofstream(*path) << pf::test::EndedProcessId() << "\n";
        QProcess program;
        program.setProcessEnvironment(Environment());
        program.start(Program(), {"--dir", QString::fromStdString(m_folder->Dir().path())});
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(pf::ui::AskRunningCopyToShow(folder, 200), 30000);
        QCOMPARE(pf::InstanceLock::Holder(folder), static_cast<int>(program.processId()));
        program.kill();
        program.waitForFinished();
    }

    // A copy that holds the lock but does not answer (here the test itself, which never
    // listens): after a few seconds of asking, the start says which process holds the folder.
    void aCopyThatDoesNotAnswerIsNamed() {
        const pf::test::TempDir temporary;
        const pf::test::EnvironmentValue tmp("TMPDIR", temporary.path().string());
        const pf::test::EnvironmentValue xdg("XDG_RUNTIME_DIR", std::nullopt);
        auto held = pf::InstanceLock::TryAcquire(m_folder->Internal());
        QVERIFY(held.ok() && held->has_value());
        QProcess program;
        program.setProcessEnvironment(Environment());
        program.start(Program(), {"--dir", QString::fromStdString(m_folder->Dir().path())});
        const QString pid = QString::number(::getpid());
        const QString err = WaitForError(program, "процес " + pid, 30000);
        QVERIFY2(err.contains("Програмата вече работи с папката"), qPrintable(err));
        QVERIFY2(err.contains("(процес " + pid + ")"), qPrintable(err));
        if (program.state() == QProcess::NotRunning)
            QCOMPARE(program.exitCode(), 1);
        program.kill();
        program.waitForFinished();
    }

  private:
    // The test's own environment (its TMPDIR and XDG_RUNTIME_DIR as set), headless, with a
    // home of its own.
    QProcessEnvironment Environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("HOME", QString::fromStdString(m_home->path().string()));
        environment.remove("XDG_DATA_HOME");
        environment.remove("PAVRENTA_FILTER_DIR");
        return environment;
    }
    static QString FreeDisplay() {
        int n = 73;
        while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
               std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            ++n;
        return QString::number(n);
    }

    std::unique_ptr<pf::test::ProgramFolder> m_folder;
    std::unique_ptr<pf::test::TempDir> m_home;
};

QTEST_GUILESS_MAIN(DesktopStartTest)
#include "desktop_start_test.moc"
