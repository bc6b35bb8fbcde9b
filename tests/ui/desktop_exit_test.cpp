// The desktop program's end while the read of a book does not come back (a file on a share that
// stopped answering): once its windows are closed the program ends, instead of waiting for the
// read with everything it holds, the lock of its folder among them. The program runs as a child
// of this test (the test program itself, with --child), so that a wait shows as a child that
// does not end.
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>

#include "ui/detached_work.h"
#include "ui/result_window.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;

namespace {

// The main window over a folder with a mirror; the result window with work 1 chosen and its
// read held for ever; both windows closed; then the end the desktop program takes.
int Child(int argc, char** argv) {
    QApplication app(argc, argv);
    // Left behind when the program ends at once: the test removes it.
    auto* folder = new pf::test::ProgramFolder;
    folder->WriteSmallLibrary();
    const fs::path mirror = folder->Dir().path() / "mirror";
    fs::copy(fs::path(PF_SOURCE_DIR) / "data/sample/mirror", mirror, fs::copy_options::recursive);
    folder->WriteUserIni("[Settings]\nLogFormat=<ID>\nDirSource=" + mirror.string() +
                         "\nSourceFormat=<01000>\\<ID5>\nExtention=.fb2\n");
    std::printf("%s\n", folder->Dir().path().c_str());
    std::fflush(stdout);
    const pf::test::MessageLog messages;  // the filter run's message answered
    pf::Catalogue catalogue;
    pf::Settings settings;
    auto window = pf::test::OpenMainWindow(*folder, catalogue, settings);
    if (!window)
        return 3;
    static std::atomic<bool> reading{false};
    pf::ui::ResultWindow::SetLookHook([] {
        reading = true;
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    QObject::connect(window.get(), &pf::ui::MainWindow::exited, &app, [&app] { app.exit(0); });
    QTimer::singleShot(0, &app, [&] {
        pf::test::WhenModal([](QWidget* result) {
            result->findChild<QListWidget*>("lstTexts")->setCurrentRow(0);
            QElapsedTimer waited;
            waited.start();
            while (!reading && waited.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            std::puts(reading ? "reading" : "no read");
            std::fflush(stdout);
            result->close();
        });
        QTest::mouseClick(window->findChild<QPushButton*>("cmdFilter"), Qt::LeftButton);
        QTest::mouseClick(window->findChild<QPushButton*>("cmdShowResult"), Qt::LeftButton);
        window->close();
    });
    return pf::ui::LeaveProgram(app.exec());
}

}  // namespace

class DesktopExitTest : public QObject {
    Q_OBJECT

  private slots:
    void theProgramEndsWhileABooksReadHangs() {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        QVERIFY(child.waitForStarted());
        const bool ended = child.waitForFinished(30000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        const QStringList out =
            QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'));
        if (!out.isEmpty() && out.first().startsWith(QLatin1Char('/')))
            fs::remove_all(out.first().toStdString());
        QVERIFY2(ended, "the program went on after its windows had closed");
        QVERIFY2(out.contains(QStringLiteral("reading")),
                 qPrintable(out.join('|') + QString::fromLocal8Bit(child.readAllStandardError())));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--child")
        return Child(argc, argv);
    QApplication app(argc, argv);
    DesktopExitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_exit_test.moc"
