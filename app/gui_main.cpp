// The desktop program: the program folder, one copy per program folder, then the start-up
// sequence.
#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <string_view>

#include "catalogue/work_table.h"
#include "config/ini.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/program_folder.h"
#include "ui/desktop_arguments.h"
#include "ui/look.h"
#include "ui/message_box.h"
#include "ui/startup.h"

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

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("pavrenta.filter"));
    app.setApplicationVersion(QStringLiteral(PF_VERSION));
    app.setDesktopFileName(QStringLiteral("example.pavrenta.Filter"));

    // The arguments as the system passed them after the program's name (Qt has taken out its
    // own options).
    QStringList given = QApplication::arguments();
    given.removeFirst();
    std::vector<std::string> words;
    for (const QString& word : given)
        words.push_back(word.toStdString());
    const pf::ui::DesktopArguments arguments = pf::ui::ParseDesktopArguments(words);
    if (!arguments.problem.empty()) {
        pf::ui::ShowMessage(nullptr, {arguments.problem, "Грешка", pf::MessageIcon::Exclamation});
        return 2;
    }
    const pf::ProgramFolderChoice folder = pf::ChooseProgramFolder(
        pf::FolderSources::FromSystem(arguments.folder), pf::kIndexFileName);
    const pf::Status ready = pf::PrepareProgramFolder(
        folder, pf::kMainIniName, pf::ShippedFile(pf::ExecutableFolder(), pf::kMainIniName));
    if (!ready) {
        pf::ui::ShowMessage(nullptr,
                            {ready.error().description, "Грешка", pf::MessageIcon::Exclamation});
        return 1;
    }
    // A second copy ends at once and shows nothing.
    auto lock = pf::InstanceLock::TryAcquire(folder.folder);
    if (!lock)
        return 0;

    pf::ui::ApplyLook(app);
    pf::ui::Startup startup(folder.folder, QString::fromStdString(arguments.argumentText));
    QObject::connect(&startup, &pf::ui::Startup::finished, &app,
                     [&app](int exitCode) { app.exit(exitCode); });
    startup.Start();
    return app.exec();
}
