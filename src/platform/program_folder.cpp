/*
 * Settles which folder holds the program's data and makes it ready for use.
 * FolderSources::FromSystem copies what matters from the process into plain strings,
 * ChooseProgramFolder takes the first source that applies, and PrepareProgramFolder then creates
 * or checks that folder and gives it a main INI file. The choice itself only looks at the disk for
 * the portable layout, so it can be worked out from sources filled in by hand. Path arithmetic is
 * done in native form and results are turned to internal form at the end.
 */
#include "platform/program_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/files.h"
#include "platform/paths.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

// The shipped main INI file is a few kilobytes.
constexpr uint64_t kMaxShippedIniBytes = uint64_t{64} << 20;

// An unset variable and one set to nothing both give an empty string, so callers need only test
// empty().
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string HomeFolder() {
    if (std::string home = Variable("HOME"); !home.empty())
        return home;
    // A service started without HOME still has an entry in the user database.
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    // An absolute last resort: the data folder then becomes a path under /.local/share instead of
    // one relative to wherever the program was started.
    return "/";
}

// A folder as typed, absolute against the current folder, in internal form without a
// trailing separator.
std::string AbsoluteFrom(std::string_view typed, std::string_view currentFolder) {
    // With the current folder /home/u/work, "../data/" becomes /home/u/work/../data/, then
    // /home/u/data. The work is on text alone: the folder need not exist, and links are not
    // resolved.
    fs::path path(std::string{typed});
    if (path.is_relative())
        path = fs::path(std::string{currentFolder}) / path;
    std::string text = path.lexically_normal().string();
    // lexically_normal keeps a trailing separator; the size test leaves the root "/" whole.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return InternalPath(text);
}

}  // namespace

FolderSources FolderSources::FromSystem(std::string option) {
    FolderSources sources;
    sources.option = std::move(option);
    sources.environment = Variable(kProgramFolderVariable.data());
    sources.executableFolder = ExecutableFolder();
    sources.dataHome = Variable("XDG_DATA_HOME");
    sources.home = HomeFolder();
    // The error_code form does not throw when the current folder has been deleted or cannot be
    // read.
    std::error_code ec;
    sources.currentFolder = fs::current_path(ec).string();
    if (ec)
        sources.currentFolder = "/";
    return sources;
}

ProgramFolderChoice ChooseProgramFolder(const FolderSources& sources, std::string_view indexName) {
    if (!sources.option.empty())
        return {AbsoluteFrom(sources.option, sources.currentFolder), FolderReason::Option};
    if (!sources.environment.empty())
        return {AbsoluteFrom(sources.environment, sources.currentFolder),
                FolderReason::Environment};
    const std::string& beside = sources.executableFolder;
    if (FileExists(JoinPath(beside, indexName)) || FileExists(JoinPath(beside, kPortableMarker)))
        return {beside, FolderReason::Portable};
    return {UserDataFolder(sources), FolderReason::UserData};
}

std::string UserDataFolder(const FolderSources& sources) {
    // A relative data home is to be ignored, as the desktop's base-folder rules say.
    std::string dataHome = sources.dataHome;
    // The empty test must come first, since front() on an empty string is undefined.
    if (dataHome.empty() || dataHome.front() != '/')
        dataHome = (fs::path(sources.home) / ".local" / "share").string();
    return AbsoluteFrom((fs::path(dataHome) / std::string(kDataFolderName)).string(), "/");
}

std::string FolderReasonText(FolderReason reason) {
    switch (reason) {
        case FolderReason::Option:
            return "зададена с --dir";
        case FolderReason::Environment:
            return "зададена с променливата " + std::string(kProgramFolderVariable);
        case FolderReason::Portable:
            return "папката на изпълнимия файл, защото съдържа индекса или файл \"" +
                   std::string(kPortableMarker) + "\"";
        case FolderReason::UserData:
            return "папката с данни на потребителя: $XDG_DATA_HOME/" +
                   std::string(kDataFolderName) + ", без XDG_DATA_HOME ~/.local/share/" +
                   std::string(kDataFolderName);
    }
    return {};
}

std::string ShippedFile(std::string_view executableFolder, std::string_view name) {
    const fs::path bin(NativePath(executableFolder));
    // With /opt/x/bin this gives /opt/x/share/ and so on. A trailing separator on the folder would
    // make parent_path drop only that separator and stay inside bin.
    const fs::path file =
        bin.parent_path() / "share" / std::string(kDataFolderName) / std::string(name);
    return InternalPath(file.lexically_normal().string());
}

std::vector<std::string> ShippedFileCandidates(std::string_view executableFolder,
                                               std::string_view name) {
    return {ShippedFile(executableFolder, name), JoinPath(executableFolder, name)};
}

Status PrepareProgramFolder(const ProgramFolderChoice& choice, std::string_view mainIniName,
                            std::string_view shippedMainIni) {
    // Only the default folder is created; a mistyped --dir is reported instead of quietly becoming
    // a new empty folder.
    if (choice.reason == FolderReason::UserData) {
        if (Status made = MakeFolders(choice.folder); !made)
            return made.error();
    } else if (!FolderExists(choice.folder)) {
        return Error::Make(ErrorNumber::FileNotFound,
                           "Папката на програмата не съществува: " + NativePath(choice.folder));
    }
    const std::string mainIni = JoinPath(choice.folder, mainIniName);
    // An INI file already there is left as it is, and having nothing to copy still counts as
    // ready.
    if (FileExists(mainIni) || shippedMainIni.empty() || !FileExists(shippedMainIni))
        return Success();
    auto shipped = ReadFileBytes(shippedMainIni, kMaxShippedIniBytes);
    if (!shipped)
        return shipped.error();
    return WriteFileAtomic(mainIni, *shipped);
}

}  // namespace pf
