#include "catalogue/first_start.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/rebuild.h"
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

}  // namespace
}  // namespace pf
