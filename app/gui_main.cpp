// The desktop program: the program folder, one copy per program folder, then the start-up
// sequence.
#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <string_view>
#include <vector>

#include "catalogue/first_start.h"
#include "catalogue/work_table.h"
#include "config/ini.h"
#include "platform/instance_lock.h"
#include "platform/locale.h"
#include "platform/paths.h"
#include "platform/program_folder.h"
#include "transfer/error_log.h"
#include "ui/desktop_arguments.h"
#include "ui/detached_work.h"
#include "ui/look.h"
#include "ui/message_box.h"
#include "ui/single_instance.h"
#include "ui/startup.h"

namespace {

std::vector<std::string> Words(const QStringList& list) {
    std::vector<std::string> words;
    for (const QString& word : list)
        words.push_back(word.toStdString());
    return words;
}

// A failure before the start-up: the window toolkit is started for its message alone.
int ShowStartFailure(int argc, char** argv, const std::string& text, int status) {
    QApplication app(argc, argv);
    pf::ui::ShowMessage(nullptr, {text, "Грешка", pf::MessageIcon::Exclamation});
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before the window toolkit starts, so that they work without a display.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version" || arg == "--help") {
            const std::string_view text =
                arg == "--version" ? "pavrenta.filter " PF_VERSION "\n" : pf::ui::kDesktopUsage;
            std::fwrite(text.data(), 1, text.size(), stdout);
            return 0;
        }
    }

    // The folder first, from the raw arguments: the lock belongs to it. The toolkit's own
    // options are no --dir, so they change nothing here.
    const pf::ui::DesktopArguments raw =
        pf::ui::ParseDesktopArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!raw.problem.empty())
        return ShowStartFailure(argc, argv, raw.problem, 2);
    const pf::ProgramFolderChoice folder =
        pf::ChooseProgramFolder(pf::FolderSources::FromSystem(raw.folder), pf::kIndexFileName);
    // What the shipped tables brought in goes to standard error and the error log.
    const pf::Status ready = pf::PrepareProgramFolderAndTables(
        folder, pf::ExecutableFolder(), [&folder](std::string_view line) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
            (void)pf::AppendErrorLog(folder.folder, line);
        });
    if (!ready)
        return ShowStartFailure(argc, argv, ready.error().description, 1);
    const std::string& programFolder = folder.folder;

    // A second copy brings the running copy's window to the front and starts nothing else.
    auto lock = pf::InstanceLock::TryAcquire(programFolder);
    if (!lock) {
        QCoreApplication quiet(argc, argv);
        (void)pf::ui::AskRunningCopyToShow(programFolder);
        return 0;
    }

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("pavrenta.filter"));
    app.setApplicationVersion(QStringLiteral(PF_VERSION));
    app.setDesktopFileName(QStringLiteral("example.pavrenta.Filter"));
    pf::ui::ApplyLook(app);

    // The argument text, as the system passed it after the program's name, without --dir and
    // without the options Qt has taken out.
    QStringList given = QApplication::arguments();
    given.removeFirst();
    const pf::ui::DesktopArguments arguments = pf::ui::ParseDesktopArguments(Words(given));
    pf::ui::Startup startup(programFolder, QString::fromStdString(arguments.argumentText),
                            pf::UserDecimalSeparator());
    QObject::connect(&startup, &pf::ui::Startup::finished, &app,
                     [&app](int exitCode) { app.exit(exitCode); });
    pf::ui::InstanceServer server(programFolder);
    QObject::connect(&server, &pf::ui::InstanceServer::showRequested, &startup,
                     &pf::ui::Startup::BringToFront);
    startup.Start();
    return pf::ui::LeaveProgram(app.exec());
}
