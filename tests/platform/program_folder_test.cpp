/*
 * Tests how the program's folder is chosen and made ready for use. A table of cases fills
 * FolderSources by hand, with a temporary folder as the executable's, and checks both the folder
 * and the reason that ChooseProgramFolder gives; another test checks that FromSystem fills the
 * same fields from the real environment. The rest covers where shipped files are looked for, and
 * how PrepareProgramFolder makes or refuses a folder and seeds its main INI file. The reason
 * travels with the folder because preparation treats a folder the user named differently from the
 * data folder.
 */
#include "platform/program_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// ChooseProgramFolder is given this name, and a file so called beside the executable makes that
// folder the portable one.
constexpr std::string_view kIndex = "pavrenta.filter.ttx";

// What lies beside the executable in a case.
enum class Beside { Nothing, Index, Marker, OtherFile };

// The option, environment and data home go into FolderSources just as they are written here, and
// an empty string stands for a source that was not given.
struct FolderCase {
    const char* name;
    const char* option;
    const char* environment;
    Beside beside;
    const char* dataHome;
    const char* expected;  // with {exe}, {home}, {cwd} standing for the case's folders
    FolderReason reason;
};

// Rows that test the order also fill sources of lower rank: the first has an option, an
// environment value, an index and a data home, and the option must still win. A relative path is
// joined to the current folder and tidied, so "lib/./a/" from /work/here gives /work/here/lib/a.
const FolderCase kFolderCases[] = {
    {"option wins over everything", "/srv/lib", "/env/lib", Beside::Index, "/data", "/srv/lib",
     FolderReason::Option},
    {"relative option against the current folder", "lib/./a/", "", Beside::Nothing, "",
     "{cwd}/lib/a", FolderReason::Option},
    {"environment when no option", "", "/env/lib", Beside::Index, "/data", "/env/lib",
     FolderReason::Environment},
    {"relative environment against the current folder", "", "env", Beside::Nothing, "", "{cwd}/env",
     FolderReason::Environment},
    {"index beside the executable", "", "", Beside::Index, "/data", "{exe}",
     FolderReason::Portable},
    {"marker beside the executable", "", "", Beside::Marker, "/data", "{exe}",
     FolderReason::Portable},
    {"other files beside do not make it portable", "", "", Beside::OtherFile, "/data",
     "/data/pavrenta.filter", FolderReason::UserData},
    {"data home when set", "", "", Beside::Nothing, "/data/", "/data/pavrenta.filter",
     FolderReason::UserData},
    {"home's .local/share when unset", "", "", Beside::Nothing, "",
     "{home}/.local/share/pavrenta.filter", FolderReason::UserData},
    {"a relative data home is ignored", "", "", Beside::Nothing, "rel/data",
     "{home}/.local/share/pavrenta.filter", FolderReason::UserData},
};

// The search starts again from the beginning after each replacement, so it ends only if the value
// does not contain the key. A text without the key comes back unchanged, which lets the caller run
// all three keys over every row.
std::string Fill(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
        text.replace(at, key.size(), value);
    return text;
}

TEST(ProgramFolder, IsDecidedByOptionEnvironmentPortableLayoutThenUserData) {
    for (const FolderCase& c : kFolderCases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so an index or marker from one case cannot make the next one
        // portable.
        TempDir exe;
        if (c.beside == Beside::Index)
            exe.Write(kIndex, "1\t\r\n");
        else if (c.beside == Beside::Marker)
            exe.Write("portable", "");
        else if (c.beside == Beside::OtherFile)
            exe.Write("pavrenta.filter.ini", "[Transliterate]\r\n");
        FolderSources sources;
        sources.option = c.option;
        sources.environment = c.environment;
        sources.executableFolder = exe.internal();
        sources.dataHome = c.dataHome;
        // Home and current folder are plain made-up values, so the outcome does not hang on who
        // runs the test or from where.
        sources.home = "/home/dora";
        sources.currentFolder = "/work/here";
        const ProgramFolderChoice choice = ChooseProgramFolder(sources, kIndex);
        std::string expected = Fill(c.expected, "{exe}", exe.path().string());
        expected = Fill(expected, "{home}", sources.home);
        expected = Fill(expected, "{cwd}", sources.currentFolder);
        EXPECT_EQ(NativePath(choice.folder), expected);
        EXPECT_EQ(choice.reason, c.reason);
        EXPECT_FALSE(FolderReasonText(choice.reason).empty());
    }
}

TEST(ProgramFolder, FromSystemReadsTheEnvironment) {
    ::setenv("PAVRENTA_FILTER_DIR", "/from/env", 1);
    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    const FolderSources sources = FolderSources::FromSystem("given");
    ::unsetenv("PAVRENTA_FILTER_DIR");
    ::unsetenv("XDG_DATA_HOME");
    // The variables are already unset here, so the fields must hold their own text and not look it
    // up again.
    EXPECT_EQ(sources.option, "given");
    EXPECT_EQ(sources.environment, "/from/env");
    EXPECT_EQ(sources.dataHome, "/xdg/data");
    EXPECT_EQ(sources.executableFolder, ExecutableFolder());
    EXPECT_EQ(sources.currentFolder, fs::current_path().string());
}

TEST(ProgramFolder, TheShippedFileLiesInShareBesideBin) {
    // The path goes up one level from the executable's folder and down into share: /opt/pf/bin
    // leads to /opt/pf/share/pavrenta.filter.
    EXPECT_EQ(NativePath(ShippedFile(InternalPath("/opt/pf/bin"), "pavrenta.filter.ini")),
              "/opt/pf/share/pavrenta.filter/pavrenta.filter.ini");
    // The installed copy first, then a portable folder's own beside the executable.
    std::vector<std::string> candidates;
    for (const std::string& c : ShippedFileCandidates(InternalPath("/opt/pf/bin"), "x.ini"))
        candidates.push_back(NativePath(c));
    EXPECT_EQ(candidates, (std::vector<std::string>{"/opt/pf/share/pavrenta.filter/x.ini",
                                                    "/opt/pf/bin/x.ini"}));
}

// The data folder is made on first use and seeded; a folder the user named must exist; a main
// INI file already there is never replaced.
TEST(ProgramFolder, PreparationCreatesTheDataFolderAndSeedsTheMainIni) {
    TempDir root;
    root.Write("share/pavrenta.filter.ini", "[Transliterate]\r\nа=a\r\n");
    const std::string shipped = root.internal("share\\pavrenta.filter.ini");

    // None of the four levels from home down exists yet, so all of them have to be made before the
    // INI file can be put there.
    const ProgramFolderChoice data{root.internal("home\\.local\\share\\pavrenta.filter"),
                                   FolderReason::UserData};
    ASSERT_TRUE(PrepareProgramFolder(data, "pavrenta.filter.ini", shipped).ok());
    EXPECT_EQ(root.Read("home/.local/share/pavrenta.filter/pavrenta.filter.ini"),
              "[Transliterate]\r\nа=a\r\n");

    // The text differs from the shipped file's, so a copy made over it would show when it is read
    // back.
    root.Write("named/pavrenta.filter.ini", "[Normalize]\r\n");
    const ProgramFolderChoice named{root.internal("named"), FolderReason::Option};
    ASSERT_TRUE(PrepareProgramFolder(named, "pavrenta.filter.ini", shipped).ok());
    EXPECT_EQ(root.Read("named/pavrenta.filter.ini"), "[Normalize]\r\n");

    // The reason makes the difference: a missing folder was created for UserData above, but for
    // Environment it is refused. The error must name the folder in its native form, as the user
    // would type it, and the refusal must leave nothing behind on disk.
    const ProgramFolderChoice missing{root.internal("nowhere"), FolderReason::Environment};
    const Status refused = PrepareProgramFolder(missing, "pavrenta.filter.ini", shipped);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().number, 53);
    EXPECT_NE(refused.error().description.find((root.path() / "nowhere").string()),
              std::string::npos);
    EXPECT_FALSE(fs::exists(root.path() / "nowhere"));

    // Without a shipped file (the portable layout) nothing is written.
    const ProgramFolderChoice bare{root.internal("bare"), FolderReason::UserData};
    // An absent shipped file still counts as success, and the folder itself is made all the same.
    ASSERT_TRUE(PrepareProgramFolder(bare, "pavrenta.filter.ini", root.internal("none.ini")).ok());
    EXPECT_TRUE(fs::is_directory(root.path() / "bare"));
    EXPECT_FALSE(fs::exists(root.path() / "bare" / "pavrenta.filter.ini"));

    // A data folder that cannot be made (a file stands in the way) is an error, not a crash.
    root.Write("blocked", "");
    // The parent is a plain file, so no folder can be made under it even by root, whom a mere lack
    // of write permission would not stop.
    const ProgramFolderChoice blocked{root.internal("blocked\\pavrenta.filter"),
                                      FolderReason::UserData};
    EXPECT_FALSE(PrepareProgramFolder(blocked, "pavrenta.filter.ini", shipped).ok());
}

}  // namespace
}  // namespace pf
