#include "catalogue/first_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "catalogue/rebuild.h"
#include "config/ini.h"
#include "config/shipped_tables.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

// The advice shows a command to type, so a folder must come out as one shell word.
TEST(FirstStart, AFolderIsOneShellWord) {
    const struct {
        const char* typed;
        const char* word;
    } cases[] = {
        {"/home/dora/.local/share/pavrenta.filter", "/home/dora/.local/share/pavrenta.filter"},
        {"/srv/книги", "/srv/книги"},
        {"/mnt/my books", "'/mnt/my books'"},
        {"/mnt/Dora's", "'/mnt/Dora'\\''s'"},
        {"~/lib", "'~/lib'"},
        {"/a/$HOME", "'/a/$HOME'"},
        {"", "''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(ShellWord(c.typed), c.word);
    }
}

TEST(FirstStart, TheAdviceNamesTheFolderEveryExportFileAndTheCommand) {
    const std::string advice = NoIndexAdvice(InternalPath("/srv/lib"), "rebuild-here");
    EXPECT_EQ(advice.find("Папка на програмата: /srv/lib\r\n"), 0u) << advice;
    for (std::string_view name : kExportFileNames)
        EXPECT_NE(advice.find(name), std::string::npos) << name;
    EXPECT_EQ(advice.substr(advice.size() - 12), "rebuild-here");
}

// The files the advice names are the ones the rebuild needs: without any of them it fails and
// names it; with all of them (and nothing else) it succeeds.
TEST(FirstStart, TheNamedExportFilesAreWhatTheRebuildReads) {
    namespace fs = std::filesystem;
    const fs::path sample = fs::path(PF_SOURCE_DIR) / "data" / "sample";
    for (std::string_view missing : kExportFileNames) {
        SCOPED_TRACE(missing);
        test::TempDir folder;
        for (std::string_view name : kExportFileNames) {
            if (name != missing)
                fs::copy_file(sample / std::string(name), folder.path() / std::string(name));
        }
        RebuildSink quiet;
        const RebuildOutcome outcome = Rebuild(folder.internal(), quiet);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.error.number, 53);
        EXPECT_NE(outcome.error.description.find(missing), std::string::npos)
            << outcome.error.description;
    }
    test::TempDir folder;
    for (std::string_view name : kExportFileNames)
        fs::copy_file(sample / std::string(name), folder.path() / std::string(name));
    RebuildSink quiet;
    EXPECT_TRUE(Rebuild(folder.internal(), quiet).succeeded);
}

namespace fs = std::filesystem;

std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

const std::string kShipped = Bytes(fs::path(PF_SOURCE_DIR) / "data" / "pavrenta.filter.ini");
const std::string kSecond =
    Bytes(fs::path(PF_SOURCE_DIR) / "tests" / "config" / "former_main_ini" / "second.ini");

// The start of a program folder as both programs make it, with what it told.
struct Start {
    Status status;
    std::vector<std::string> told;
};
Start StartIn(const ProgramFolderChoice& choice, const fs::path& executableFolder) {
    Start start{Success(), {}};
    start.status = PrepareProgramFolderAndTables(
        choice, InternalPath(executableFolder.string()),
        [&](std::string_view line) { start.told.emplace_back(line); });
    return start;
}
Start StartIn(const test::TempDir& root, std::string_view folder, std::string_view executable) {
    return StartIn({root.internal(folder), FolderReason::Option}, root.path() / executable);
}

std::string Table(const std::string& bytes, std::string_view section) {
    const IniDocument doc = IniDocument::FromText(cp1251::Decode(bytes));
    std::string lines;
    for (std::string_view line :
         doc.SectionLines(section).value_or(std::vector<std::string_view>{}))
        lines.append(line).append("\n");
    // The empty lines that close it, and so part the sections, are no part of it.
    while (lines.ends_with("\n\n"))
        lines.pop_back();
    return lines;
}

bool Mentions(const std::string& text, const fs::path& path) {
    return text.find(path.string()) != std::string::npos;
}

// A portable folder without its main INI file takes the installed one (share/ beside the
// executable's folder) or the one beside the executable when another folder is used; with
// neither the start fails and says which file is missing and where the shipped one was looked
// for.
TEST(ShippedTablesAtStart, AFolderWithoutTheMainIniTakesTheShippedOneOrRefusesByName) {
    test::TempDir root;
    root.Write("stick/portable", "");
    const Start refused =
        StartIn({root.internal("stick"), FolderReason::Portable}, root.path() / "stick");
    ASSERT_FALSE(refused.status.ok());
    const Error& error = refused.status.error();
    EXPECT_EQ(error.number, 53);
    EXPECT_TRUE(Mentions(error.description, root.path() / "stick" / "pavrenta.filter.ini"))
        << error.description;
    EXPECT_TRUE(Mentions(error.description, root.path() / "share" / "pavrenta.filter"))
        << error.description;
    EXPECT_NE(error.description.find("[Transliterate] и [Normalize]"), std::string::npos);
    EXPECT_FALSE(root.Exists("stick/pavrenta.filter.ini"));

    root.Write("bin/portable", "");
    root.Write("share/pavrenta.filter/pavrenta.filter.ini", kShipped);
    const Start installed =
        StartIn({root.internal("bin"), FolderReason::Portable}, root.path() / "bin");
    ASSERT_TRUE(installed.status.ok()) << installed.status.error().description;
    EXPECT_EQ(root.Read("bin/pavrenta.filter.ini"), kShipped);
    ASSERT_EQ(installed.told.size(), 1u);
    EXPECT_TRUE(Mentions(installed.told[0], root.path() / "bin" / "pavrenta.filter.ini"));
    EXPECT_TRUE(Mentions(installed.told[0], root.path() / "share"));

    // The stick's own file serves a folder named on its command line.
    root.Write("named/.keep", "");
    const Start beside = StartIn(root, "named", "bin");
    ASSERT_TRUE(beside.status.ok()) << beside.status.error().description;
    EXPECT_EQ(root.Read("named/pavrenta.filter.ini"), kShipped);
    std::filesystem::remove(root.path() / "share" / "pavrenta.filter" / "pavrenta.filter.ini");
    std::filesystem::remove(root.path() / "named" / "pavrenta.filter.ini");
    const Start fromStick = StartIn(root, "named", "bin");
    ASSERT_TRUE(fromStick.status.ok()) << fromStick.status.error().description;
    EXPECT_EQ(root.Read("named/pavrenta.filter.ini"), kShipped);
    ASSERT_EQ(fromStick.told.size(), 1u);
    EXPECT_TRUE(Mentions(fromStick.told[0], root.path() / "bin" / "pavrenta.filter.ini"));
}

// A main INI file without one of the tables gets it and says so; without a shipped file to
// take it from, the start fails naming the file and the table.
TEST(ShippedTablesAtStart, AMainIniWithoutATableGetsItOrTheStartFails) {
    test::TempDir root;
    const std::string lacking =
        cp1251::Encode(EraseIniSectionText(cp1251::Decode(kShipped), "Normalize", true));
    ASSERT_EQ(Table(lacking, "Normalize"), "");
    root.Write("folder/pavrenta.filter.ini", lacking);

    const Start refused = StartIn(root, "folder", "bin");
    ASSERT_FALSE(refused.status.ok());
    EXPECT_TRUE(Mentions(refused.status.error().description,
                         root.path() / "folder" / "pavrenta.filter.ini"));
    EXPECT_NE(refused.status.error().description.find("[Normalize],"), std::string::npos)
        << refused.status.error().description;
    EXPECT_EQ(root.Read("folder/pavrenta.filter.ini"), lacking);

    root.Write("share/pavrenta.filter/pavrenta.filter.ini", kShipped);
    const Start added = StartIn(root, "folder", "bin");
    ASSERT_TRUE(added.status.ok()) << added.status.error().description;
    const std::string now = root.Read("folder/pavrenta.filter.ini");
    EXPECT_EQ(Table(now, "Normalize"), Table(kShipped, "Normalize"));
    EXPECT_EQ(Table(now, "Transliterate"), Table(kShipped, "Transliterate"));
    ASSERT_EQ(added.told.size(), 1u);
    EXPECT_NE(added.told[0].find("[Normalize]"), std::string::npos) << added.told[0];
    EXPECT_TRUE(Mentions(added.told[0], root.path() / "folder" / "pavrenta.filter.ini"));

    const Start again = StartIn(root, "folder", "bin");
    EXPECT_TRUE(again.status.ok());
    EXPECT_TRUE(again.told.empty());
    EXPECT_EQ(root.Read("folder/pavrenta.filter.ini"), now);
}

// The previous version's file, as it was seeded, follows the shipped tables; edited, it stays
// and the start says once that a newer table exists.
TEST(ShippedTablesAtStart, AnUneditedOldTableFollowsAnEditedOneStaysAndIsToldOnce) {
    test::TempDir root;
    root.Write("share/pavrenta.filter/pavrenta.filter.ini", kShipped);
    root.Write("old/pavrenta.filter.ini", kSecond);
    std::string text = cp1251::Decode(kSecond);
    text.insert(text.find("[Transliterate]\r\n") + 17, "Щ=Sch\r\n");
    root.Write("edited/pavrenta.filter.ini", cp1251::Encode(text));
    const std::string edited = root.Read("edited/pavrenta.filter.ini");

    const Start followed = StartIn(root, "old", "bin");
    ASSERT_TRUE(followed.status.ok()) << followed.status.error().description;
    const std::string now = root.Read("old/pavrenta.filter.ini");
    EXPECT_EQ(Table(now, "Transliterate"), Table(kShipped, "Transliterate"));
    EXPECT_EQ(Table(now, "TransliterateRules"), Table(kShipped, "TransliterateRules"));
    EXPECT_EQ(Table(now, "Country"), Table(kSecond, "Country"));
    ASSERT_EQ(followed.told.size(), 1u);
    EXPECT_NE(followed.told[0].find("[Transliterate]"), std::string::npos);

    const Start kept = StartIn(root, "edited", "bin");
    ASSERT_TRUE(kept.status.ok()) << kept.status.error().description;
    const std::string after = root.Read("edited/pavrenta.filter.ini");
    EXPECT_EQ(Table(after, "Transliterate"), Table(edited, "Transliterate"));
    EXPECT_EQ(Table(after, "TransliterateRules"), "");
    ASSERT_EQ(kept.told.size(), 1u);
    EXPECT_NE(kept.told[0].find("по-нова"), std::string::npos) << kept.told[0];

    for (const char* folder : {"old", "edited"}) {
        SCOPED_TRACE(folder);
        const std::string before = root.Read(std::string(folder) + "/pavrenta.filter.ini");
        const Start next = StartIn(root, folder, "bin");
        EXPECT_TRUE(next.status.ok());
        EXPECT_TRUE(next.told.empty());
        EXPECT_EQ(root.Read(std::string(folder) + "/pavrenta.filter.ini"), before);
    }
}

// While another writer (a rebuild, which puts the main INI file in place with the index) runs,
// nothing is written: a refresh waits for a later start, a missing table fails the start.
TEST(ShippedTablesAtStart, NothingIsWrittenWhileAnotherWriterRuns) {
    test::TempDir root;
    root.Write("share/pavrenta.filter/pavrenta.filter.ini", kShipped);
    root.Write("old/pavrenta.filter.ini", kSecond);
    root.Write("bare/pavrenta.filter.ini", "");
    {
        const auto writer = InstanceLock::TryAcquireWriter(root.internal("old"));
        ASSERT_TRUE(writer.has_value());
        const Start later = StartIn(root, "old", "bin");
        EXPECT_TRUE(later.status.ok());
        EXPECT_TRUE(later.told.empty());
        EXPECT_EQ(root.Read("old/pavrenta.filter.ini"), kSecond);

        const auto other = InstanceLock::TryAcquireWriter(root.internal("bare"));
        ASSERT_TRUE(other.has_value());
        const Start busy = StartIn(root, "bare", "bin");
        ASSERT_FALSE(busy.status.ok());
        EXPECT_NE(busy.status.error().description.find(kWriterBusyText), std::string::npos);
        EXPECT_EQ(root.Read("bare/pavrenta.filter.ini"), "");
    }
    EXPECT_EQ(StartIn(root, "old", "bin").told.size(), 1u);
    EXPECT_EQ(StartIn(root, "bare", "bin").told.size(), 2u);
    EXPECT_TRUE(MissingTables(cp1251::Decode(root.Read("bare/pavrenta.filter.ini"))).empty());
}

}  // namespace
}  // namespace pf
