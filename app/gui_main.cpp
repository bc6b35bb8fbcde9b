// The desktop program: one copy per program folder, then the start-up sequence.
#include <QApplication>
#include <QStringList>

#include "platform/instance_lock.h"
#include "platform/locale.h"
#include "platform/paths.h"
#include "ui/look.h"
#include "ui/single_instance.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
    const std::string programFolder = pf::ExecutableFolder();
    // A second copy brings the running copy's window to the front and starts nothing else.
    auto lock = pf::InstanceLock::TryAcquire(programFolder);
    if (!lock) {
        QCoreApplication quiet(argc, argv);
        (void)pf::ui::AskRunningCopyToShow(programFolder);
        return 0;
    }

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("pavrenta.filter"));
    app.setDesktopFileName(QStringLiteral("pavrenta.filter"));
    pf::ui::ApplyLook(app);

    // The whole argument text, as the system passed it after the program's name (Qt has taken
    // out its own options).
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    pf::ui::Startup startup(programFolder, arguments.join(QLatin1Char(' ')),
                            pf::UserDecimalSeparator());
    QObject::connect(&startup, &pf::ui::Startup::finished, &app,
                     [&app](int exitCode) { app.exit(exitCode); });
    pf::ui::InstanceServer server(programFolder);
    QObject::connect(&server, &pf::ui::InstanceServer::showRequested, &startup,
                     &pf::ui::Startup::BringToFront);
    startup.Start();
    return app.exec();
}
