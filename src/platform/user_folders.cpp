/*
 * Picks the folder that a first start proposes for its copies. DefaultTargetFolder compares the
 * program folder with the per-user data folder and looks for hidden parts; when either applies it
 * turns to DocumentsFolder, which goes through user-dirs.dirs line by line, then falls back to the
 * environment variable and at last to the home folder. Paths are compared and joined in native
 * form.
 */
#include "platform/user_folders.h"

#include <cstdlib>
#include <filesystem>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program_folder.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

// user-dirs.dirs is a few lines.
constexpr uint64_t kMaxUserDirsBytes = uint64_t{1} << 20;

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// A value of the file: within double quotes, "$HOME" at its start and backslash escapes; what
// the file's rules do not allow is no value.
std::string UserDirValue(std::string_view text, std::string_view home) {
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return {};
    text = text.substr(1, text.size() - 2);
    std::string value;
    // With home "/home/u", "$HOME/Docs" starts as "/home/u" and the loop appends "/Docs".
    if (text.starts_with("$HOME")) {
        value = home;
        text.remove_prefix(5);
    } else if (!text.starts_with('/')) {
        return {};
    }
    // A backslash is dropped and the character after it is taken as it is; one at the very end has
    // nothing to escape and stays.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;
        value += text[i];
    }
    return value;
}

// The size test lets "." through and the last one "..", so "./a" is not hidden but
// "/home/u/.local/a" is.
bool IsHiddenPath(std::string_view nativePath) {
    for (const fs::path& part : fs::path(std::string(nativePath))) {
        const std::string name = part.string();
        if (name.size() > 1 && name.front() == '.' && name != "..")
            return true;
    }
    return false;
}

}  // namespace

std::string DocumentsFolder(std::string_view home, std::string_view configHome,
                            std::string_view documentsVariable) {
    const std::string file = (fs::path(std::string(configHome)) / "user-dirs.dirs").string();
    if (auto bytes = ReadFileBytes(InternalPath(file), kMaxUserDirsBytes)) {
        std::string_view text = *bytes;
        while (!text.empty()) {
            const size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            // A last line without a newline must end the loop here: npos + 1 wraps to 0, which
            // would give the same text again forever.
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.remove_suffix(1);
            // The first usable value wins; an unusable one is passed over and the search goes on.
            if (line.starts_with(kKey)) {
                if (std::string value = UserDirValue(line.substr(kKey.size()), home);
                    !value.empty())
                    return value;
            }
        }
    }
    if (!documentsVariable.empty())
        return std::string(documentsVariable);
    return std::string(home);
}

std::string DocumentsFolder() {
    const FolderSources sources = FolderSources::FromSystem({});
    // A relative XDG_CONFIG_HOME counts as unset.
    std::string configHome = Variable("XDG_CONFIG_HOME");
    if (configHome.empty() || configHome.front() != '/')
        configHome = (fs::path(sources.home) / ".config").string();
    return DocumentsFolder(sources.home, configHome, Variable("XDG_DOCUMENTS_DIR"));
}

std::string DefaultTargetFolder(std::string_view programFolder) {
    std::string folder = NativePath(programFolder);
    // Without this "/opt/app/" would give "/opt/app/_filtered" instead of "/opt/app_filtered"; the
    // size test keeps a bare "/".
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    const std::string userData = NativePath(UserDataFolder(FolderSources::FromSystem({})));
    if (folder == userData || IsHiddenPath(folder))
        return (fs::path(DocumentsFolder()) / std::string(kDataFolderName)).string();
    return folder + "_filtered";
}

}  // namespace pf
