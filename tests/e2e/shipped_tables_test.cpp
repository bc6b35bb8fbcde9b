// The shipped tables at the start of pavrenta.filter-cli: a portable folder without its main INI
// file, and a folder whose main INI file lacks a table.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/cp1251.h"
#include "config/ini.h"
#include "e2e/cli_runner.h"
#include "e2e/program_folder.h"
#include "support/temp_dir.h"

namespace pf::test {
namespace {
namespace fs = std::filesystem;

// A copy of the program on a stick refuses a folder without the tables, naming the file; with
// the installed file in share/ beside it, it takes that, says so and logs it.
TEST(CliShippedTables, APortableFolderWithoutTheMainIniTakesTheShippedOneOrRefusesByName) {
    const TempDir root;
    const fs::path stick = root.path() / "stick";
    fs::create_directories(stick);
    fs::copy_file(CliProgram(), stick / "pavrenta.filter-cli");
    root.Write("stick/portable", "");
    const std::string program = (stick / "pavrenta.filter-cli").string();

    const CliRun refused = RunProgram(program, {"settings"});
    EXPECT_EQ(refused.status, 1) << Describe(refused);
    EXPECT_NE(refused.err.find((stick / "pavrenta.filter.ini").string()), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("[Transliterate] и [Normalize]"), std::string::npos);
    EXPECT_EQ(refused.out, "");
    EXPECT_FALSE(fs::exists(stick / "pavrenta.filter.ini"));

    const std::string shipped = ProgramFolder(false).Dir().Read("pavrenta.filter.ini");
    root.Write("share/pavrenta.filter/pavrenta.filter.ini", shipped);
    const CliRun taken = RunProgram(program, {"settings"});
    EXPECT_EQ(taken.status, 0) << Describe(taken);
    EXPECT_EQ(root.Read("stick/pavrenta.filter.ini"), shipped);
    const std::vector<std::string> told = Lines(taken.err);
    ASSERT_EQ(told.size(), 1u) << taken.err;
    EXPECT_NE(told[0].find((root.path() / "share").string()), std::string::npos) << told[0];
    EXPECT_EQ(cp1251::Decode(root.Read("stick/pavrenta.filter.err")), told[0] + "\r\n");

    const CliRun again = RunProgram(program, {"settings"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
}

// A main INI file without [Normalize] gets it from the installed file (the build's share/),
// which the error log records; the next start has nothing to say.
TEST(CliShippedTables, AMainIniWithoutATableGetsIt) {
    const ProgramFolder folder;
    const std::string shipped = folder.Dir().Read("pavrenta.filter.ini");
    folder.Dir().Write("pavrenta.filter.ini", cp1251::Encode(EraseIniSectionText(
                                                  cp1251::Decode(shipped), "Normalize", true)));
    const CliRun run = RunCli(folder.Args({"count"}));
    EXPECT_EQ(run.status, 0) << Describe(run);
    const std::vector<std::string> told = Lines(run.err);
    ASSERT_EQ(told.size(), 1u) << run.err;
    EXPECT_NE(told[0].find("[Normalize]"), std::string::npos) << told[0];
    EXPECT_EQ(cp1251::Decode(folder.Dir().Read("pavrenta.filter.err")), told[0] + "\r\n");
    auto table = ReadIniSection(folder.Dir().internal("pavrenta.filter.ini"), "Normalize");
    ASSERT_TRUE(table.ok());
    EXPECT_GE(table->size(), 8u);

    const CliRun next = RunCli(folder.Args({"count"}));
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(next.out, run.out);
}

}  // namespace
}  // namespace pf::test
