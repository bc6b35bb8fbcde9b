// The desktop program: the window toolkit, the program folder, one copy per program folder,
// then the start-up sequence.
#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "catalogue/first_start.h"
#include "catalogue/work_table.h"
#include "config/ini.h"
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
#include "ui/window_toolkit.h"

namespace {

std::vector<std::string> Words(const QStringList& list) {
    std::vector<std::string> words;
    for (const QString& word : list)
        words.push_back(word.toStdString());
    return words;
}

void PrintError(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

// A failure before the start-up: told on standard error for a terminal and in a message box.
int ShowStartFailure(const std::string& text, int status) {
    PrintError("pavrenta.filter: " + text);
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

    std::optional<QApplication> toolkit;
    pf::ui::StartWindowToolkit(toolkit, argc, argv);
    QApplication& app = *toolkit;
    app.setApplicationName(QStringLiteral("pavrenta.filter"));
    app.setApplicationVersion(QStringLiteral(PF_VERSION));
    app.setDesktopFileName(QStringLiteral("example.pavrenta.Filter"));

    // The arguments as the system passed them after the program's name, without the options
    // Qt has taken out: --dir, and the argument text of the start-up.
    QStringList given = QApplication::arguments();
    given.removeFirst();
    const pf::ui::DesktopArguments arguments = pf::ui::ParseDesktopArguments(Words(given));
    if (!arguments.problem.empty()) {
        PrintError("pavrenta.filter: " + arguments.problem);
        std::fwrite(pf::ui::kDesktopUsage.data(), 1, pf::ui::kDesktopUsage.size(), stderr);
        return pf::ui::kDesktopUsageStatus;
    }
    pf::ui::ApplyLook(app);
    const pf::ProgramFolderChoice folder = pf::ChooseProgramFolder(
        pf::FolderSources::FromSystem(arguments.folder), pf::kIndexFileName);
    // What the shipped tables brought in goes to standard error and the error log.
    const pf::Status ready = pf::PrepareProgramFolderAndTables(
        folder, pf::ExecutableFolder(), [&folder](std::string_view line) {
            PrintError(line);
            (void)pf::AppendErrorLog(folder.folder, line);
        });
    if (!ready)
        return ShowStartFailure(ready.error().description, 1);
    const std::string& programFolder = folder.folder;

    // A second copy brings the running copy's window to the front and starts nothing else.
    pf::ui::InstanceStart instance = pf::ui::TakeInstance(programFolder);
    if (instance.shown)
        return 0;
    if (!instance.lock)
        return ShowStartFailure(instance.problem, 1);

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
