// The desktop program's end on a stop signal during a packed copy: SIGTERM (a logout), SIGINT
// and SIGHUP (a closed terminal) sent to the program, running as a child of this test (the test
// program itself, with --child) with the real start-up, the real window and the real 7-Zip. The
// run ends as a Stop ends it, soon, the program ends, and the target keeps whole archives only:
// no packing folder, no temporary, no unpacked copy of a work whose 7-Zip the signal ended, no
// 7-Zip still writing into it.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ui/detached_work.h"
#include "ui/look.h"
#include "ui/startup.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWorks = 40;

// The real start-up over the folder; once the main window is up, a filter over every work and
// a copy. The program ends when the start-up says so, as the desktop program does.
int Child(int argc, char** argv) {
    QApplication app(argc, argv);
    pf::ui::ApplyLook(app);
    pf::test::QuietOpacityWarnings();
    const pf::test::MessageLog messages;  // the filter run's count answered
    pf::ui::Startup startup(argv[2], QString(), ".");
    QObject::connect(&startup, &pf::ui::Startup::finished, &app,
                     [&app](int code) { app.exit(code); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        pf::ui::MainWindow* main = startup.Main();
        if (main == nullptr || !main->isVisible())
            return;
        poll.stop();
        main->findChild<QLineEdit*>("txtNumber")->setText(QStringLiteral("1-%1").arg(kWorks));
        QTest::mouseClick(main->findChild<QPushButton*>("cmdFilter"), Qt::LeftButton);
        QTimer::singleShot(0, main, [main] {
            QTest::mouseClick(main->findChild<QPushButton*>("cmdCopy"), Qt::LeftButton);
        });
    });
    poll.start(20);
    startup.Start();
    return pf::ui::LeaveProgram(app.exec());
}

// What the target holds whose name starts so (the program's temporaries and packing folders).
std::vector<std::string> Temporaries(const fs::path& target) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".pavrenta."))
            found.push_back(name);
    }
    return found;
}

// The running processes whose command line names the text (packers writing into the target).
std::vector<std::string> ProcessesNaming(const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z')
            continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        const std::string command((std::istreambuf_iterator<char>(cmdline)), {});
        if (command.find(text) != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

}  // namespace

class DesktopSignalTest : public QObject {
    Q_OBJECT

  private slots:
    void aStopSignalDuringAPackedCopyLeavesOnlyWholeArchives_data() {
        QTest::addColumn<int>("signal");
        // A logout signals every process of the session, the packers too.
        QTest::addColumn<bool>("toPackers");
        QTest::newRow("SIGTERM") << SIGTERM << false;
        QTest::newRow("SIGINT") << SIGINT << false;
        QTest::newRow("SIGHUP") << SIGHUP << false;
        QTest::newRow("SIGTERM to the packers too") << SIGTERM << true;
        QTest::newRow("SIGHUP to the packers too") << SIGHUP << true;
    }
    void aStopSignalDuringAPackedCopyLeavesOnlyWholeArchives() {
        QFETCH(int, signal);
        QFETCH(bool, toPackers);
        const QString packer = QStandardPaths::findExecutable(QStringLiteral("7za"));
        if (packer.isEmpty())
            QSKIP("no 7za");
        pf::test::ProgramFolder folder;
        folder.WriteIndex(std::vector<pf::test::Work>(kWorks));
        folder.WriteMainIni(pf::test::ProgramFolder::SmallMainIni());
        const fs::path source = folder.Dir().path() / "mirror";
        const fs::path target = folder.Dir().path() / "card";
        fs::create_directories(target);
        // Text that packs slowly enough for several packers to run at the signal.
        std::mt19937 random(static_cast<unsigned>(signal + toPackers));
        for (int work = 1; work <= kWorks; ++work) {
            std::string bytes = "<FictionBook> " + std::to_string(work) + "\n";
            while (bytes.size() < (3u << 20))
                bytes += "дума" + std::to_string(random() % 100000) + " ";
            folder.Dir().Write("mirror/" + std::to_string(work) + ".fb2", bytes);
        }
        folder.WriteUserIni("[Settings]\nDirSource=" + source.string() +
                            "\nDirTarget=" + target.string() +
                            "\nSourceFormat=<ID>\nTargetFormat=<ID>\nCompressFB2=1\n");

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), QString::fromStdString(folder.Dir().path())});
        QVERIFY(child.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        bool packing = false;
        while (!packing && child.state() == QProcess::Running && waited.elapsed() < 60000) {
            for (const std::string& name : Temporaries(target))
                packing = packing || name.ends_with(".dir");
            if (!packing)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        QVERIFY2(packing, "the copy never packed");
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        const std::vector<std::string> packers = ProcessesNaming(target.string());
        ::kill(static_cast<pid_t>(child.processId()), signal);
        for (const std::string& pid : toPackers ? packers : std::vector<std::string>{})
            ::kill(std::stoi(pid), signal);
        QElapsedTimer ending;
        ending.start();
        const bool ended = child.waitForFinished(30000);
        const qint64 took = ending.elapsed();
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        QVERIFY2(ended, "the program did not end on the signal");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // A second for the work in hand, and room for a busy machine and the sanitizers.
        QVERIFY2(took < 8000, qPrintable(QString::number(took)));
        QCOMPARE(Temporaries(target), std::vector<std::string>{});
        QCOMPARE(ProcessesNaming(target.string()), std::vector<std::string>{});
        // What stays is whole: an archive that 7-Zip reads through.
        int archives = 0;
        for (const auto& entry : fs::directory_iterator(target)) {
            const std::string name = entry.path().filename().string();
            QVERIFY2(name.ends_with(".fb2.zip"), name.c_str());
            QProcess test;
            test.start(packer, {QStringLiteral("t"), QString::fromStdString(entry.path())});
            QVERIFY(test.waitForFinished(30000));
            QVERIFY2(test.exitCode() == 0, name.c_str());
            ++archives;
        }
        QVERIFY2(archives < kWorks, "the signal came after the copy");
        // The settings were saved, as a close of the window saves them.
        QVERIFY(folder.ReadText("pavrenta.filter.user.ini").find("CompressFB2=1") !=
                std::string::npos);
    }
};

int main(int argc, char** argv) {
    if (argc > 2 && std::string_view(argv[1]) == "--child")
        return Child(argc, argv);
    QApplication app(argc, argv);
    DesktopSignalTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_signal_test.moc"
