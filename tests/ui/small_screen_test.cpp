// The main window on small and high-dpi screens: the start focus is on "Прилагане на филтъра",
// the left column's actions are all in view, and only the tabs scroll. Each screen is a real
// headless screen of that size and dpi, in a child process (the test program itself, with
// --child): the screen is set when the window toolkit starts.
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <string_view>

#include "ui/look.h"
#include "ui_fixture.h"

namespace {

const char* const kActions[] = {"cmdTab0",        "cmdTab1",       "cmdTab2", "cmdFilter",
                                "cmdClearFilter", "cmdShowResult", "cmdList", "cmdCopy",
                                "cmdNames",       "cmdExit"};

// Opens the main window and prints what the test looks at, one fact a line; with a file name,
// a picture of the window goes there too.
int Child(int argc, char** argv) {
    QApplication app(argc, argv);
    pf::ui::ApplyLook(app);
    const pf::test::MessageLog messages;
    pf::test::ProgramFolder folder;
    folder.WriteSmallLibrary();
    pf::Catalogue catalogue;
    pf::Settings settings;
    auto window = pf::test::OpenMainWindow(folder, catalogue, settings);
    if (!window)
        return 3;
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()))
        return 4;
    QWidget* focused = QApplication::focusWidget();
    std::printf("focus %s\n", focused != nullptr ? qPrintable(focused->objectName()) : "-");
    const QRect screen = window->screen()->availableGeometry();
    std::printf("fits %d\n", screen.contains(window->frameGeometry()) ? 1 : 0);
    for (const char* name : kActions) {
        const QWidget* action = window->findChild<QWidget*>(name);
        const QRect place(action->mapTo(window.get(), QPoint(0, 0)), action->size());
        const bool shown = action->isVisible() && window->rect().contains(place) &&
                           action->visibleRegion().boundingRect() == action->rect();
        std::printf("action %s %d\n", name, shown ? 1 : 0);
    }
    const auto* area = window->findChild<QScrollArea*>("scrollFit");
    const bool tabsScroll = area != nullptr && area->widget()->objectName().isEmpty() &&
                            area->widget()->findChild<QWidget*>("fraTab0") != nullptr;
    std::printf("tabs scroll %d\n", tabsScroll ? 1 : 0);
    std::printf("window %dx%d screen %dx%d dpi %.0f\n", window->width(), window->height(),
                screen.width(), screen.height(), window->screen()->logicalDotsPerInch());
    if (argc > 2)
        window->grab().save(QString::fromLocal8Bit(argv[2]));
    std::fflush(stdout);
    return 0;
}

}  // namespace

class SmallScreenTest : public QObject {
    Q_OBJECT

  private slots:
    void theActionsStayInViewAndTheFocusOnTheFilterButton_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QString>("environment");  // NAME=VALUE, or nothing
        QTest::addColumn<bool>("scrolls");         // the window does not fit as it is
        QTest::addColumn<QString>("picture");      // kept in docs/ when PF_SCREENSHOTS is set
        // Without a panel the window only loses its empty bottom edge; a panel of 40 pixels
        // takes more.
        QTest::newRow("1024x600") << 1024 << 600 << 96 << QString() << false << "";
        QTest::newRow("1024x600 less a panel")
            << 1024 << 560 << 96 << QString() << true << "small_screen_1024x600.png";
        QTest::newRow("1920x1080 at 192 dpi")
            << 1920 << 1080 << 192 << QString() << true << "small_screen_192dpi.png";
        QTest::newRow("1920x1080, QT_FONT_DPI=192")
            << 1920 << 1080 << 96 << "QT_FONT_DPI=192" << true << "";
        QTest::newRow("1920x1080, QT_SCALE_FACTOR=2")
            << 1920 << 1080 << 96 << "QT_SCALE_FACTOR=2" << true << "";
        QTest::newRow("1280x1024") << 1280 << 1024 << 96 << QString() << false << "";
    }
    void theActionsStayInViewAndTheFocusOnTheFilterButton() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, dpi);
        QFETCH(QString, environment);
        QFETCH(bool, scrolls);
        QFETCH(QString, picture);
        QTemporaryDir dir;
        const QString config = dir.filePath("screen.json");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("{\"screens\": [{\"name\": \"small\", \"x\": 0, \"y\": 0, "
                                  "\"width\": %1, \"height\": %2, \"logicalDpi\": %3, "
                                  "\"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                       .arg(width)
                       .arg(height)
                       .arg(dpi)
                       .toUtf8());
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
        if (!environment.isEmpty())
            env.insert(environment.section('=', 0, 0), environment.section('=', 1));
        QStringList args = {QStringLiteral("--child")};
        const QString docs = qEnvironmentVariable("PF_SCREENSHOTS");
        if (!docs.isEmpty() && !picture.isEmpty())
            args << QDir(docs).filePath(picture);
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), args);
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        const QString why = out + QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(why));
        const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.contains("focus cmdFilter"), qPrintable(why));
        QVERIFY2(lines.contains("fits 1"), qPrintable(why));
        for (const char* name : kActions)
            QVERIFY2(lines.contains(QString("action %1 1").arg(name)), qPrintable(why));
        QVERIFY2(lines.contains(QString("tabs scroll %1").arg(scrolls ? 1 : 0)), qPrintable(why));
        qInfo("%s", qPrintable(lines.last()));
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--child")
        return Child(argc, argv);
    QApplication app(argc, argv);
    SmallScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "small_screen_test.moc"
