// pavrenta.filter-cli while another program cuts a file it reads: a rebuild whose export file
// is cut, a copy and an export whose index is cut under them. Each ends with status 1 and the
// message, and keeps nothing made of what it read: the old index and main INI file stay, the
// copy places no file of a name made of zeros, the export leaves the earlier list.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/terminal_text.h"
#include "catalogue/index_commit.h"
#include "catalogue/work_table.h"
#include "config/ini.h"
#include "e2e/cli_runner.h"
#include "library_generator.h"
#include "platform/files.h"
#include "results/list_export.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kChanged = "се промени по време на четенето";

// The file is mapped by the process (a line of its /proc maps names it).
bool MapsFile(pid_t pid, const std::string& path) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.ends_with(" " + path))
            return true;
    }
    return false;
}

// Waits, a millisecond at a time, until `ready` holds or the program has ended; false then.
template <typename Ready>
bool WaitUntil(test::RunningProgram& run, const Ready& ready) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline) {
        if (ready())
            return true;
        if (run.Exited())
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

std::string Name5(int work) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d", work);
    return name;
}

void CutToAThird(const fs::path& file) {
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(fs::file_size(file) / 3)), 0);
}

std::vector<std::string> Temporaries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == kCommitRecordName || ParseTemporaryName(name))
            names.push_back(name);
    }
    return names;
}

// The rebuild is under way with the export file mapped when it is cut to a third, with the
// rest of the rebuild still to come: the cut is found wherever the rebuild then is.
TEST(CliTornRead, ARebuildWhoseExportFileIsCutWhileReadCommitsNothing) {
    test::TempDir base;
    ASSERT_TRUE(gen::WriteExports(base.internal(), {50000, 11}).ok());
    fs::copy_file(fs::path(PF_SOURCE_DIR) / "data" / "pavrenta.filter.ini",
                  base.path() / std::string(kMainIniName));
    base.Write(kIndexFileName, "1\told\t\t\t\t\t\t\t\t\t\t\t\t\t\t");
    for (const char* file : {"text.csv", "person.csv"}) {
        SCOPED_TRACE(file);
        test::TempDir dir;
        fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
        const fs::path cut = dir.path() / file;
        test::RunningProgram run(test::CliProgram().string(),
                                 {"--dir", dir.path().string(), "rebuild"});
        ASSERT_TRUE(WaitUntil(run, [&] { return MapsFile(run.Pid(), cut.string()); }))
            << "the rebuild never had the file mapped";
        CutToAThird(cut);
        const test::CliRun done = run.Wait();

        EXPECT_EQ(done.status, 1) << test::Describe(done);
        EXPECT_NE(done.err.find(std::string(kChanged) + " (" + cut.string() + ")"),
                  std::string::npos)
            << done.err;
        EXPECT_EQ(done.out, "");
        EXPECT_EQ(dir.Read(kIndexFileName), base.Read(kIndexFileName));
        EXPECT_EQ(dir.Read(kMainIniName), base.Read(kMainIniName));
        EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
    }
}

// A copy of 20000 works; once the fiftieth has arrived, the index is cut to a third. The run
// ends as a failure before the works past the cut, and what it placed is whole.
TEST(CliTornRead, ACopyWhoseIndexIsCutMidRunFails) {
    constexpr int kWorks = 20000;
    test::TempDir folder, source, target;
    ASSERT_TRUE(gen::WriteIndexFile(folder.internal(), {kWorks, 4}).ok());
    fs::copy_file(fs::path(PF_SOURCE_DIR) / "data" / "pavrenta.filter.ini",
                  folder.path() / std::string(kMainIniName));
    for (int work = 1; work <= kWorks; ++work)
        source.Write(std::to_string(work) + ".fb2", "work " + std::to_string(work));
    const fs::path index = folder.path() / std::string(kIndexFileName);

    test::RunningProgram run(
        test::CliProgram().string(),
        {"--dir", folder.path().string(), "copy", "--number", "1-" + std::to_string(kWorks),
         "--dir-source", source.path().string(), "--source-format", "<ID>", "--dir-target",
         target.path().string(), "--target-format", "<ID5>"});
    ASSERT_TRUE(WaitUntil(run, [&] { return fs::exists(target.path() / "00050.fb2"); }))
        << "the copy ended before its fiftieth work";
    CutToAThird(index);
    const test::CliRun done = run.Wait();

    EXPECT_EQ(done.status, 1) << test::Describe(done);
    EXPECT_NE(done.err.find("Копирането е прекъснато."), std::string::npos) << done.err;
    EXPECT_NE(done.err.find(index.string() + " " + std::string(kChanged)), std::string::npos)
        << done.err;
    EXPECT_EQ(done.out, "") << "counts of a run that did not complete";
    size_t placed = 0;
    for (const auto& entry : fs::directory_iterator(target.path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".pavrenta."))
            continue;
        ++placed;
        ASSERT_TRUE(name.size() == 9 && name.find_first_not_of("0123456789") == 5)
            << "a name of no work: " << ForTerminal(name);
        const int work = std::stoi(name.substr(0, 5));
        EXPECT_EQ(name, Name5(work) + ".fb2");
        EXPECT_EQ(target.Read(name), "work " + std::to_string(work));
    }
    EXPECT_GE(placed, 50u);
    EXPECT_LT(placed, size_t{kWorks} * 2 / 3) << "the works past the cut were copied";
}

// An export of every work of a large index, with the index cut at moments along the run: a
// run the cut reached ends with status 1 and the message and leaves the earlier list; a run
// that had read everything first writes the whole list. The first cut comes while the index is
// mapped, so at least one run is reached.
TEST(CliTornRead, AnExportWhoseIndexIsCutWritesNoList) {
    test::TempDir base;
    ASSERT_TRUE(gen::WriteIndexFile(base.internal(), {60000, 9}).ok());
    fs::copy_file(fs::path(PF_SOURCE_DIR) / "data" / "pavrenta.filter.ini",
                  base.path() / std::string(kMainIniName));
    base.Write(kUserIniName, "[Settings]\r\nLogFormat=<ID>. <AUTHOR> - <TITLE>\r\n");
    base.Write(kListFileName, "an earlier list\r\n");
    std::string whole;
    Clock::duration runTime{};
    {
        test::TempDir dir;
        fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
        const auto start = Clock::now();
        const test::CliRun done = test::RunCli({"--dir", dir.path().string(), "export"});
        runTime = Clock::now() - start;
        ASSERT_EQ(done.status, 0) << test::Describe(done);
        whole = dir.Read(kListFileName);
        ASSERT_GT(whole.size(), 60000u);
    }
    int reached = 0;
    for (int moment = 0; moment < 4; ++moment) {
        SCOPED_TRACE("cut at moment " + std::to_string(moment));
        test::TempDir dir;
        fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
        const fs::path index = dir.path() / std::string(kIndexFileName);
        test::RunningProgram run(test::CliProgram().string(),
                                 {"--dir", dir.path().string(), "export"});
        const bool mapped = WaitUntil(run, [&] { return MapsFile(run.Pid(), index.string()); });
        ASSERT_TRUE(mapped || moment > 0) << "the export never had the index mapped";
        std::this_thread::sleep_for(runTime * moment / 4);
        CutToAThird(index);
        const test::CliRun done = run.Wait();

        if (done.status == 0) {
            EXPECT_TRUE(dir.Read(kListFileName) == whole) << "a list of another index";
            continue;
        }
        ++reached;
        EXPECT_EQ(done.status, 1) << test::Describe(done);
        EXPECT_NE(done.err.find(std::string(kChanged)), std::string::npos) << done.err;
        EXPECT_NE(done.err.find(index.string()), std::string::npos) << done.err;
        EXPECT_TRUE(dir.Read(kListFileName) == "an earlier list\r\n") << "a list was written";
        EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
    }
    EXPECT_GE(reached, 1);
}

}  // namespace
}  // namespace pf
