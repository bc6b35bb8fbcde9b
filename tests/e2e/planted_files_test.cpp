// Files planted where the program looks for its own: a commit record made by hand in the
// program folder, and names that look like the program's temporaries in a copy's target.
// The real program moves and removes none of the user's files, and says what it refused.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "e2e/cli_runner.h"
#include "e2e/program_folder.h"
#include "support/file_tree.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace pf::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRefused = " е оставен, без нищо да бъде преместено: ";

// A record that anyone who can write the program folder could leave there: any start of
// either kind of command (a reader, a rebuild) moves none of the files it names and tells of
// it on standard error and in the error log; a rebuild then goes on and writes its own.
TEST(CliPlanted, ACommitRecordMadeByHandMovesNothingAndIsTold) {
    const int ended = EndedProcessId();
    const struct {
        const char* name;
        std::function<std::string(const fs::path& program, const fs::path& home)> plant;
    } records[] = {
        {"a file outside over another",
         [&](const fs::path&, const fs::path& home) {
             return CommitRecordBytes(
                 ended, 1, {{(home / "junk.txt").string(), (home / "thesis.odt").string()}});
         }},
        {"a folder outside into another",
         [&](const fs::path&, const fs::path& home) {
             return CommitRecordBytes(
                 ended, 1, {{(home / "Documents").string(), (home / "Archive").string()}});
         }},
        {"a key over the index",
         [&](const fs::path& program, const fs::path& home) {
             return CommitRecordBytes(
                 ended, 1,
                 {{(home / ".ssh/id_rsa").string(), (program / "pavrenta.filter.ttx").string()}});
         }},
        {"a link of a staged name to the thesis",
         [&](const fs::path& program, const fs::path& home) {
             const fs::path link = program / StrictName(ended, 1, 1, ".new");
             fs::create_symlink(home / "thesis.odt", link);
             return CommitRecordBytes(
                 ended, 1, {{link.string(), (program / "pavrenta.filter.ini").string()}});
         }},
        {"a way round through ..",
         [&](const fs::path& program, const fs::path&) {
             return CommitRecordBytes(
                 ended, 1,
                 {{(program / ".." / "home" / "junk.txt").string(),
                   (program / ".." / "program" / "pavrenta.filter.ttx").string()}});
         }},
    };
    for (const char* command : {"count", "rebuild"}) {
        for (const auto& r : records) {
            SCOPED_TRACE(std::string(command) + ", " + r.name);
            const ProgramFolder folder;
            TempDir outer;
            const fs::path home = outer.path() / "home";
            outer.Write("home/junk.txt", "junk");
            outer.Write("home/thesis.odt", "the user's thesis");
            outer.Write("home/.ssh/id_rsa", "a key");
            outer.Write("home/Documents/letter.txt", "a letter");
            // The program folder is reached from the home's parent, so ".." leads there.
            const fs::path program = outer.path() / "program";
            fs::create_directory_symlink(folder.Path(), program);
            const std::string record = r.plant(program, home);
            folder.Dir().Write("pavrenta.filter.commit", record);
            const Tree homeBefore = TreeOf(home);
            const std::string index = folder.Dir().Read("pavrenta.filter.ttx");

            const CliRun run = RunCli({"--dir", program.string(), command});
            EXPECT_EQ(run.status, 0) << Describe(run);
            EXPECT_EQ(TreeOf(home), homeBefore);
            const std::string told = "Грешка при достъп до файл: Записът " +
                                     (program / "pavrenta.filter.commit").string() +
                                     std::string(kRefused);
            EXPECT_TRUE(run.err.starts_with(told)) << run.err;
            EXPECT_TRUE(cp1251::Decode(folder.Dir().Read("pavrenta.filter.err")).starts_with(told))
                << cp1251::Decode(folder.Dir().Read("pavrenta.filter.err"));
            if (std::string_view(command) == "count") {
                EXPECT_EQ(folder.Dir().Read("pavrenta.filter.commit"), record);
                EXPECT_EQ(folder.Dir().Read("pavrenta.filter.ttx"), index);
            } else {
                // The rebuild's own commit took the record's name, and is done.
                EXPECT_FALSE(fs::exists(folder.Path("pavrenta.filter.commit")));
                EXPECT_EQ(folder.Dir().Read("pavrenta.filter.ttx"), index);
            }
        }
    }
}

// A record of ours that a killed rebuild left is still completed by the next start, and one
// whose process still runs is left to it.
TEST(CliPlanted, OurOwnRecordIsCompletedOnlyOnceItsProcessIsGone) {
    const WaitingChild running;
    for (const bool runs : {false, true}) {
        SCOPED_TRACE(runs ? "its process runs" : "its process is gone");
        const ProgramFolder folder;
        const fs::path program = folder.Path();
        const int pid = runs ? running.Pid() : EndedProcessId();
        const uint64_t start = runs ? running.StartTime() : 4711;
        const std::string staged = StrictName(pid, start, 1, ".new");
        const std::string ini = folder.Dir().Read("pavrenta.filter.ini") + "; rebuilt\r\n";
        folder.Dir().Write(staged, ini);
        folder.Dir().Write("pavrenta.filter.commit",
                           CommitRecordBytes(pid, start,
                                             {{(program / staged).string(),
                                               (program / "pavrenta.filter.ini").string()}}));
        const Tree before = TreeOf(program);

        const CliRun run = RunCli(folder.Args({"count"}));
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(run.err, "");
        if (runs) {
            EXPECT_EQ(TreeOf(program), before);
            continue;
        }
        EXPECT_EQ(folder.Dir().Read("pavrenta.filter.ini"), ini);
        EXPECT_FALSE(fs::exists(program / staged));
        EXPECT_FALSE(fs::exists(folder.Path("pavrenta.filter.commit")));
    }
}

// The sweep at the start of a copy takes what killed runs of ours left and nothing that only
// looks like it: the user's hidden folders and lookalike names, what a link leads to, what a
// running process writes, and a file system mounted under the target.
TEST(CliPlanted, ACopySweepsOnlyWhatOurEndedRunsLeftInTheTarget) {
    const ProgramFolder folder;
    TempDir source, outside, work;
    source.Write("1.fb2", "<FictionBook> work 1\n");
    const fs::path target = work.path() / "out";
    const TmpfsMount stick(target / "stick");
    const int ended = EndedProcessId();
    const WaitingChild running;
    const auto stale = [&](uint64_t random, std::string_view kind) {
        return StrictName(ended, 4711, random, kind);
    };
    const std::string marker = ".pavrenta.folder";
    outside.Write(stale(1, ".tmp"), "a temporary outside the target");
    outside.Write("thesis.odt", "the user's");
    const Tree outsideBefore = TreeOf(outside.path());
    const auto write = [&](const std::string& name, std::string_view bytes) {
        const fs::path path = target / name;
        fs::create_directories(path.parent_path());
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    const Tree keep = {
        {".pavrenta.2024.backup", "/"},
        {".pavrenta.2024.backup/photos", "/"},
        {".pavrenta.2024.backup/photos/summer.jpg", "a photo"},
        {".pavrenta.40000.notes.txt", "notes"},
        {"sub", "/"},
        {"sub/.pavrenta.77777.x", "x"},
        {StrictName(running.Pid(), running.StartTime(), 2, ".tmp"), "being written"},
        {stale(3, ".dir"), "/"},
        {stale(3, ".dir") + "/mine.txt", "no marker: the user's"},
        {".hidden", "/"},
        {".hidden/" + stale(4, ".tmp"), "not ours to look into"},
    };
    for (const auto& [name, bytes] : keep) {
        if (bytes == "/")
            fs::create_directories(target / name);
        else
            write(name, bytes);
    }
    fs::create_directory_symlink(outside.path(), target / "linked");
    fs::create_symlink(outside.path() / "thesis.odt", target / stale(5, ".tmp"));
    const bool mounted = stick.Skip().empty();
    if (mounted)
        write("stick/" + stale(6, ".tmp"), "on another file system");
    // What killed runs of ours left.
    write(stale(7, ".tmp"), "half a copy");
    write("A/" + stale(8, ".dir") + "/" + marker, stale(8, ".dir") + "\n");
    write("A/" + stale(8, ".dir") + "/00001.fb2", "whole copy");
    write(StrictName(running.Pid(), running.StartTime() + 1, 9, ".part"), "a reused id's");

    const CliRun run = RunCli(folder.Args(
        {"copy", "--number", "1", "--dir-source", source.path().string(), "--source-format", "<ID>",
         "--dir-target", target.string(), "--target-format", "<ID5>"}));
    EXPECT_EQ(run.status, 0) << Describe(run);
    Tree expected = keep;
    expected["00001.fb2"] = "<FictionBook> work 1\n";
    expected["A"] = "/";
    expected["linked"] = "-> " + outside.path().string();
    expected[stale(5, ".tmp")] = "-> " + (outside.path() / "thesis.odt").string();
    expected["stick"] = "/";
    if (mounted)
        expected["stick/" + stale(6, ".tmp")] = "on another file system";
    EXPECT_EQ(TreeOf(target), expected);
    EXPECT_EQ(TreeOf(outside.path()), outsideBefore);
    EXPECT_EQ(cp1251::Decode(folder.Dir().Read("pavrenta.filter.err")),
              "Папката " + (target / stale(3, ".dir")).string() +
                  " не е изтрита: не всичко в нея е от програмата\r\n");
    if (!mounted)
        GTEST_SKIP() << "no file system mounted under the target: " << stick.Skip();
}

}  // namespace
}  // namespace pf::test
