// The desktop program: one copy per program folder, then the start-up sequence.
#include <QApplication>
#include <QStringList>

#include "platform/instance_lock.h"
#include "platform/locale.h"
#include "platform/paths.h"
#include "ui/look.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
    const std::string programFolder = pf::ExecutableFolder();
    // A second copy ends at once and shows nothing.
    auto lock = pf::InstanceLock::TryAcquire(programFolder);
    if (!lock)
        return 0;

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
    startup.Start();
    return app.exec();
}
