/*
 * Checks how the documents folder is found from the user-dirs file, a variable and the home
 * folder, and how a default target folder follows from it. DocumentsFolder is given its home,
 * config folder and variable as arguments, and its answers are compared with those of the
 * desktop's own tool where that is installed. DefaultTargetFolder takes only the program folder,
 * so the environment has to be set before it is called. The files are written into a temporary
 * home, which keeps the real user's settings out of the results.
 */
#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/paths.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

using test::EnvironmentValue;
using test::TempDir;

// What the desktop's own tool says, where it is installed; nothing where it is not.
std::optional<std::string> XdgUserDir(const std::string& home, const std::string& config,
                                      const std::string& documents) {
    // Without the tool the caller just leaves out the comparison, so the test still passes on a
    // machine that lacks it.
    if (!std::filesystem::exists("/usr/bin/xdg-user-dir"))
        return std::nullopt;
    // The tool takes these from its environment, which it inherits when popen starts it, so they
    // have to be set first.
    const EnvironmentValue h("HOME", home), c("XDG_CONFIG_HOME", config),
        d("XDG_DOCUMENTS_DIR", documents);
    std::FILE* out = ::popen("/usr/bin/xdg-user-dir DOCUMENTS", "r");
    if (out == nullptr)
        return std::nullopt;
    std::string text;
    char buffer[512];
    // A pipe may hand over the output in pieces of any size; a count of 0 means its end or an
    // error.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, out))
        text.append(buffer, n);
    ::pclose(out);
    // The tool ends its answer with a newline that is no part of the path.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

TEST(DocumentsFolder, IsWhatTheUserDirsFileSaysElseTheHomeFolder) {
    // The last two rows are not put to the tool: there the expected answer is this program's own
    // stricter reading, which takes only a quoted and absolute folder and otherwise falls back to
    // the home folder.
    const struct {
        const char* name;
        const char* file;  // nullptr: no file
        std::string documentsVariable;
        std::string expected;  // {home} for the home folder
        bool sameAsTheTool;    // the file as the desktop's tool reads it
    } cases[] = {
        {"no file", nullptr, "", "{home}", true},
        {"the usual line", "XDG_DOCUMENTS_DIR=\"$HOME/Документи\"\n", "", "{home}/Документи", true},
        {"among others, after comments",
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "  XDG_DOCUMENTS_DIR=\"$HOME/My Documents\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
         "", "{home}/My Documents", true},
        {"an absolute folder", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "", "/srv/docs", true},
        {"an escaped quote", "XDG_DOCUMENTS_DIR=\"$HOME/a\\\"b\"\n", "", "{home}/a\"b", true},
        {"the home folder itself", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "", "{home}/", true},
        {"no documents line: the variable", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "/from/env",
         "/from/env", true},
        {"no documents line, no variable", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "", "{home}", true},
        {"a relative folder is no folder", "XDG_DOCUMENTS_DIR=\"docs\"\n", "", "{home}", false},
        {"unquoted is no value", "XDG_DOCUMENTS_DIR=$HOME/x\n", "", "{home}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const std::string config = (home.path() / "config").string();
        // Made even when there is no file, so that "no file" means an existing config folder
        // without one.
        std::filesystem::create_directories(config);
        if (c.file != nullptr)
            home.Write("config/user-dirs.dirs", c.file);
        std::string expected = c.expected;
        // The six characters of {home} give way to the temporary path, known only now: "{home}/My
        // Documents" becomes that path followed by /My Documents. An answer such as /srv/docs
        // stays as it is.
        if (expected.starts_with("{home}"))
            expected.replace(0, 6, home.path().string());
        EXPECT_EQ(DocumentsFolder(home.path().string(), config, c.documentsVariable), expected);
        if (!c.sameAsTheTool)
            continue;
        if (const auto tool = XdgUserDir(home.path().string(), config, c.documentsVariable)) {
            EXPECT_EQ(*tool, expected) << "xdg-user-dir DOCUMENTS";
        }
    }
}

// The hidden data folder holds no copies: its first start proposes the documents folder's
// pavrenta.filter; a folder the user named or a portable one keeps its own "_filtered".
TEST(DefaultTargetFolder, IsInTheDocumentsFolderForAHiddenProgramFolder) {
    TempDir home;
    // In .config because XDG_CONFIG_HOME is unset below, which makes that folder of the home the
    // place to look.
    home.Write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Документи\"\n");
    const EnvironmentValue h("HOME", home.path().string()), data("XDG_DATA_HOME", std::nullopt),
        config("XDG_CONFIG_HOME", std::nullopt), documents("XDG_DOCUMENTS_DIR", std::nullopt);
    const std::string inDocuments = (home.path() / "Документи" / "pavrenta.filter").string();
    const std::string dataFolder = (home.path() / ".local/share/pavrenta.filter").string();
    const struct {
        const char* name;
        std::string folder;
        std::string expected;
    } cases[] = {
        {"the data folder", InternalPath(dataFolder), inDocuments},
        {"the data folder with a closing separator", InternalPath(dataFolder) + "\\", inDocuments},
        {"a folder inside a hidden one", InternalPath(home.path().string() + "/.книги/програма"),
         inDocuments},
        {"a folder of the user's", "\\srv\\библиотека", "/srv/библиотека_filtered"},
        {"a portable one", "\\media\\stick\\pavrenta\\", "/media/stick/pavrenta_filtered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DefaultTargetFolder(c.folder), c.expected);
    }
    // XDG_DATA_HOME moves the data folder, and the rule with it.
    const EnvironmentValue moved("XDG_DATA_HOME", (home.path() / "data").string());
    // Below the home no part of data/pavrenta.filter begins with a dot, so it is being the data
    // folder that brings the documents folder here, not a hidden name.
    EXPECT_EQ(DefaultTargetFolder(InternalPath((home.path() / "data/pavrenta.filter").string())),
              inDocuments);
    // No longer the data folder, but it still lies under .local, so the rule for hidden folders
    // applies to it.
    EXPECT_EQ(DefaultTargetFolder(InternalPath(dataFolder)), inDocuments) << "still hidden";
}

}  // namespace
}  // namespace pf
