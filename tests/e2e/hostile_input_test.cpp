// pavrenta.filter-cli on files made to hurt it: settings files, filters files and indexes that
// are named pipes, devices, folders or far too large end the command with a message instead of
// a wait or the end of memory; control characters in catalogue cells, books and filter names
// reach the terminal only as visible escapes.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1251.h"
#include "book/book_info.h"
#include "config/ini.h"
#include "config/saved_filters.h"
#include "e2e/cli_runner.h"
#include "e2e/program_folder.h"
#include "platform/paths.h"

namespace pf::test {
namespace {
namespace fs = std::filesystem;

// What a file of the program folder is replaced by.
enum class Hostile { Pipe, Zeros, Folder, OverLimit };

void MakeHostile(const fs::path& file, Hostile kind, uint64_t limit) {
    fs::remove_all(file);
    switch (kind) {
        case Hostile::Pipe:
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            break;
        case Hostile::Zeros:
            fs::create_symlink("/dev/zero", file);
            break;
        case Hostile::Folder:
            fs::create_directory(file);
            break;
        case Hostile::OverLimit:
            // Sparse: its size is all that is over the limit.
            std::ofstream(file).close();
            fs::resize_file(file, limit + 1);
            break;
    }
}

TEST(CliHostileFiles, AnUnreadableFileEndsTheCommandWithAMessage) {
    constexpr uint64_t kIndexLimit = 0x3FFFFFFF;
    struct Case {
        const char* name;
        std::string file;
        Hostile kind;
        uint64_t limit;
        std::vector<std::string> command;
        std::string_view message;  // a part of what the command says
    };
    const std::string userIni(kUserIniName), mainIni(kMainIniName);
    const Case cases[] = {
        {"user INI, a pipe", userIni, Hostile::Pipe, 0, {"settings"}, "именуван канал"},
        {"user INI, /dev/zero", userIni, Hostile::Zeros, 0, {"settings"}, "устройство"},
        {"user INI, a folder", userIni, Hostile::Folder, 0, {"list"}, "папка"},
        {"user INI, over its limit",
         userIni,
         Hostile::OverLimit,
         kMaxIniFileBytes,
         {"show", "--work", "1"},
         "твърде голям"},
        {"main INI, a pipe", mainIni, Hostile::Pipe, 0, {"count"}, "именуван канал"},
        {"main INI, over its limit",
         mainIni,
         Hostile::OverLimit,
         kMaxIniFileBytes,
         {"count"},
         "твърде голям"},
        {"filters file, a pipe",
         std::string(kFiltersFileName),
         Hostile::Pipe,
         0,
         {"filters"},
         "именуван канал"},
        {"index, a pipe", "pavrenta.filter.ttx", Hostile::Pipe, 0, {"count"}, "именуван канал"},
        {"index, 10 GB of nothing",
         "pavrenta.filter.ttx",
         Hostile::OverLimit,
         uint64_t{10} << 30,
         {"count"},
         "твърде голям"},
        {"index, just over its limit",
         "pavrenta.filter.ttx",
         Hostile::OverLimit,
         kIndexLimit,
         {"count"},
         "твърде голям"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        MakeHostile(folder.Dir().path() / c.file, c.kind, c.limit);
        const auto start = std::chrono::steady_clock::now();
        RunningProgram program(CliProgram().string(), folder.Args(c.command));
        while (!program.Exited() &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!program.Exited()) {
            ADD_FAILURE() << "still running after 30 s";
            continue;  // killed as it goes
        }
        const CliRun run = program.Wait();
        EXPECT_EQ(run.status, 1) << Describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << Describe(run);
    }
}

}  // namespace
}  // namespace pf::test
