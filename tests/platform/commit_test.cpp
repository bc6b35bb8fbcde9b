/*
 * Runs the placing, copying, temporary-name and sweeping calls on real folders and compares what
 * is on disk afterwards. A file is first written under a temporary name that carries its process's
 * id, start time and a random part, then moved to a final name only if that name is free. The
 * sweep reads those names back to tell what ended processes left from what running ones are still
 * writing. Tests that need a killed process fork one, and tests that need another file system skip
 * themselves when there is none.
 */
#include "platform/commit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "support/exfat_stick.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Lists the whole tree by relative path, folders with a final "/" and empty content: a file x in
// folder A gives the keys "A/" and "A/x". Comparing two such maps also catches stray files nobody
// asked about.
Files FilesIn(const test::TempDir& dir) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        const std::string name = fs::relative(entry.path(), dir.path()).string();
        files[entry.is_directory() ? name + "/" : name] =
            entry.is_directory() ? "" : dir.Read(name);
    }
    return files;
}

// Turns an error into an empty optional, so one EXPECT_EQ fails both for a wrong outcome and for a
// failed call, without reading the value of a failed result.
std::optional<Placed> PlacedOf(const Result<Placed>& placed) {
    return placed ? std::optional<Placed>(*placed) : std::nullopt;
}

// Tests that loop over this list force each way by name instead of leaving the choice to the call.
// A new way must be added here and to WayName, or it goes untested.
const NoReplaceWay kEveryWay[] = {NoReplaceWay::RenameFlag, NoReplaceWay::HardLink,
                                  NoReplaceWay::Reservation};

const char* WayName(NoReplaceWay way) {
    switch (way) {
        case NoReplaceWay::RenameFlag:
            return "rename flag";
        case NoReplaceWay::HardLink:
            return "hard link";
        case NoReplaceWay::Reservation:
            return "reservation";
    }
    return "";
}

// A taken name is an ordinary outcome, NameTaken, with no error set; only a folder under the name
// gives an error. In both cases "new" must still be there with its bytes, so the caller loses
// nothing and can try another name.
TEST(PlaceWithoutReplacing, EveryWayPlacesAFreeNameAndNeverReplacesATakenOne) {
    const struct {
        const char* name;
        Files before;  // besides the file to place, "new" holding "fresh"
        // Compared only when the call succeeds, so in the row that expects an error this value
        // plays no part.
        Placed placed;
        bool error;
        Files after;
    } cases[] = {
        {"a free name", {}, Placed::Done, false, {{"Книга.fb2", "fresh"}}},
        {"a file of the name",
         {{"Книга.fb2", "old"}},
         Placed::NameTaken,
         false,
         {{"Книга.fb2", "old"}, {"new", "fresh"}}},
        {"an empty file of the name",
         {{"Книга.fb2", ""}},
         Placed::NameTaken,
         false,
         {{"Книга.fb2", ""}, {"new", "fresh"}}},
        {"a folder of the name is no place for a file",
         {{"Книга.fb2/", ""}},
         Placed::Done,
         true,
         {{"Книга.fb2/", ""}, {"new", "fresh"}}},
    };
    for (const NoReplaceWay way : kEveryWay) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(WayName(way)) + ": " + c.name);
            test::TempDir dir;
            for (const auto& [name, bytes] : c.before) {
                // A final "/" makes a folder, the same form FilesIn returns, so the before and
                // after columns are written alike.
                if (name.ends_with('/'))
                    fs::create_directory(dir.path() / name);
                else
                    dir.Write(name, bytes);
            }
            dir.Write("new", "fresh");
            const Result<Placed> placed =
                PlaceWithoutReplacing(dir.internal("new"), dir.internal("Книга.fb2"), way);
            // The error flag is checked first because only a successful result has a value to
            // compare below.
            ASSERT_EQ(placed.ok(), !c.error) << (placed ? "" : placed.error().description);
            if (placed) {
                EXPECT_EQ(*placed, c.placed);
            }
            // No journal, reservation or link is left behind.
            EXPECT_EQ(FilesIn(dir), c.after);
        }
    }
}

// The name is 251 + 4 = 255 bytes, the usual limit for one name on Linux file systems. A temporary
// name formed by adding to the final name would go over it, so the temporary's length must not
// depend on the final name.
TEST(PlaceWithoutReplacing, ANameOf255BytesTakesItsFileThroughTheTemporary) {
    test::TempDir dir;
    const std::string longName = std::string(251, 'a') + ".fb2";
    const std::string temporary = TemporaryName(dir.internal(), TemporaryKind::File);
    // The longest a temporary name gets: the largest id, start time and the fixed random part.
    EXPECT_LE(fs::path(NativePath(temporary)).filename().string().size(), 80u);
    dir.Write(fs::path(NativePath(temporary)).filename().string(), "whole");
    for (const NoReplaceWay way : kEveryWay) {
        SCOPED_TRACE(WayName(way));
        // Placing uses up the temporary, so each way needs a new one.
        const std::string from = TemporaryName(dir.internal(), TemporaryKind::File);
        dir.Write(fs::path(NativePath(from)).filename().string(), "whole");
        // Frees the name the previous way filled. On the first turn there is nothing to remove,
        // and fs::remove then just returns false.
        fs::remove(dir.path() / longName);
        const Result<Placed> placed = PlaceWithoutReplacing(from, dir.internal(longName), way);
        ASSERT_TRUE(placed.ok()) << placed.error().description;
        EXPECT_EQ(dir.Read(longName), "whole");
    }
}

TEST(CopyFileNew, KeepsTheModificationTimeAndNeverWritesOverAFile) {
    test::TempDir dir;
    dir.Write("source.fb2", "text of 2001");
    // About 25 years back, so a copy stamped with the current time cannot pass for one that kept
    // its date.
    const auto dated = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 25);
    fs::last_write_time(dir.path() / "source.fb2", dated);

    ASSERT_TRUE(CopyFileNew(dir.internal("source.fb2"), dir.internal("copy.fb2")).ok());
    EXPECT_EQ(dir.Read("copy.fb2"), "text of 2001");
    EXPECT_EQ(fs::last_write_time(dir.path() / "copy.fb2"), dated);

    // Here a taken name is an error, unlike PlaceWithoutReplacing, which reports it as an outcome.
    dir.Write("taken.fb2", "someone's");
    EXPECT_FALSE(CopyFileNew(dir.internal("source.fb2"), dir.internal("taken.fb2")).ok());
    EXPECT_EQ(dir.Read("taken.fb2"), "someone's");
    // A missing source must fail without leaving an empty destination behind.
    EXPECT_FALSE(CopyFileNew(dir.internal("none.fb2"), dir.internal("other.fb2")).ok());
    EXPECT_FALSE(dir.Exists("other.fb2"));
}

// The bytes go by copy_file_range or, where the file systems refuse it, by reads and writes;
// either way the copy is the same, from a source opened once and copied twice.
TEST(CopyFileNew, BothWaysOfCopyingGiveTheSameBytesAndDate) {
    // 307,207 bytes, an odd number, so a copy loop with a buffer of a power of two in size has to
    // finish with a short piece.
    std::string large(300 * 1024 + 7, '\0');
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char& byte : large)
        byte = static_cast<char>(random());
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {{"empty", ""}, {"small", "текст на книга"}, {"larger than a buffer", large}};
    for (const bool plain : {false, true}) {
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(plain ? "reads and writes, " : "copy_file_range, ") + f.name);
            test::TempDir dir;
            dir.Write("source.fb2", f.bytes);
            const auto dated = fs::file_time_type::clock::now() - std::chrono::hours(24 * 4000);
            fs::last_write_time(dir.path() / "source.fb2", dated);
            // The switch stays set after this call and affects every copy until it is set back, so
            // it has to be on before the copies and off after them.
            SetCopyWithoutCopyRange(plain);
            Result<SourceFile> source = SourceFile::Open(dir.internal("source.fb2"));
            ASSERT_TRUE(source.ok());
            const Status first = CopyFileNew(*source, dir.internal("first.fb2"));
            // The second and third copies read the same open source, so each must start from the
            // first byte wherever the one before it stopped.
            const Status second = CopyFileNew(*source, dir.internal("second.fb2"));
            UnnamedCopy unnamed;
            ASSERT_TRUE(unnamed.Open(dir.internal())) << "no unnamed files in the test folder";
            const Status filled = unnamed.Fill(*source);
            // Set back before the results are checked: a failing ASSERT below leaves the test at
            // once and would carry the switch into later tests.
            SetCopyWithoutCopyRange(false);
            ASSERT_TRUE(first.ok()) << first.error().description;
            ASSERT_TRUE(second.ok()) << second.error().description;
            ASSERT_TRUE(filled.ok()) << filled.error().description;
            // A refused name does not use up the unnamed copy; the next line places the same one
            // under a free name.
            EXPECT_EQ(PlacedOf(unnamed.Place(dir.internal("first.fb2"))), Placed::NameTaken);
            EXPECT_EQ(PlacedOf(unnamed.Place(dir.internal("third.fb2"))), Placed::Done);
            for (const char* copy : {"first.fb2", "second.fb2", "third.fb2"}) {
                EXPECT_EQ(dir.Read(copy), f.bytes);
                EXPECT_EQ(fs::last_write_time(dir.path() / copy), dated);
            }
        }
    }
}

// An unnamed copy is seen only once whole, under a name that held nothing; one never placed
// leaves nothing behind.
TEST(UnnamedCopy, TakesOnlyAFreeNameAndLeavesNothingUnplaced) {
    test::TempDir dir;
    dir.Write("source.fb2", "whole text");
    dir.Write("taken.fb2", "someone's");
    dir.Write("folder.fb2/inside", "x");
    Result<SourceFile> source = SourceFile::Open(dir.internal("source.fb2"));
    ASSERT_TRUE(source.ok());
    {
        // The block makes the unnamed copy end before the last checks, so they see the folder
        // after its destructor has run.
        UnnamedCopy unnamed;
        ASSERT_TRUE(unnamed.Open(dir.internal()));
        ASSERT_TRUE(unnamed.Fill(*source).ok());
        // The four entries are source.fb2, taken.fb2, folder.fb2/ and the file inside it; a fifth
        // would be the copy showing under some name.
        EXPECT_EQ(FilesIn(dir).size(), 4u) << "an unnamed copy showed up under a name";
        EXPECT_EQ(PlacedOf(unnamed.Place(dir.internal("taken.fb2"))), Placed::NameTaken);
        // A folder under the name is an error and not NameTaken, the same distinction
        // PlaceWithoutReplacing makes.
        EXPECT_FALSE(unnamed.Place(dir.internal("folder.fb2")).ok());
    }
    EXPECT_EQ(dir.Read("taken.fb2"), "someone's");
    EXPECT_EQ(FilesIn(dir).size(), 4u);
}

// Opening a folder succeeds, and only copying from it fails, so a caller has to ask IsFolder
// before treating an open source as a file.
TEST(SourceFile, TellsAFolderFromAFileAndFailsForNothing) {
    test::TempDir dir;
    dir.Write("folder.fb2/inside", "x");
    Result<SourceFile> folder = SourceFile::Open(dir.internal("folder.fb2"));
    ASSERT_TRUE(folder.ok());
    EXPECT_TRUE(folder->IsFolder());
    EXPECT_FALSE(CopyFileNew(*folder, dir.internal("copy.fb2")).ok());
    EXPECT_FALSE(dir.Exists("copy.fb2"));
    const Result<SourceFile> none = SourceFile::Open(dir.internal("none.fb2"));
    ASSERT_FALSE(none.ok());
    // The number is checked and not only the failure, because it is what tells a missing source
    // from other errors.
    EXPECT_EQ(none.error().number, static_cast<int>(ErrorNumber::FileNotFound));
}

// One writer and one parser: every name written parses back to this process and its kind,
// with the random part at its full width (a name whose number happened to be short once
// escaped the parser), and no two names repeat.
TEST(TemporaryName, EveryNameWrittenParsesBackToThisProcess) {
    const struct {
        TemporaryKind kind;
        std::string_view suffix;
    } kinds[] = {{TemporaryKind::File, ".tmp"},
                 {TemporaryKind::Staged, ".new"},
                 {TemporaryKind::Download, ".part"},
                 {TemporaryKind::PackingFolder, ".dir"},
                 {TemporaryKind::Journal, ".res"}};
    // Read separately from the names, so the start time in each name is compared with a value the
    // parser had no part in.
    const uint64_t startTime = ProcessStartTime(::getpid());
    ASSERT_NE(startTime, 0u) << "no start time to tell a reused id by";
    std::set<std::string> seen;
    for (const auto& k : kinds) {
        // About one random value in 16 starts with a zero hex digit, so 2000 names of a kind hold
        // some 125 that would come out short if leading zeros were dropped.
        for (int i = 0; i < 2000; ++i) {
            const std::string path = TemporaryName("\\folder", k.kind);
            ASSERT_TRUE(path.starts_with("\\folder\\")) << path;
            // Eight is the length of "\folder\", which leaves only the file name, the part the
            // parser takes.
            const std::string name = path.substr(8);
            const auto parts = ParseTemporaryName(name);
            ASSERT_TRUE(parts) << name;
            EXPECT_EQ(parts->pid, static_cast<int>(::getpid()));
            EXPECT_EQ(parts->startTime, startTime);
            EXPECT_EQ(parts->kind, k.kind);
            EXPECT_TRUE(name.ends_with(k.suffix)) << name;
            // The name to compare with has 0 as its random part, so the lengths agree only if
            // every number is padded to the same width.
            EXPECT_EQ(name.size(),
                      test::StrictName(parts->pid, parts->startTime, 0, k.suffix).size())
                << name;
            EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
            // This process is running, so none of its own names may count as left over, or a sweep
            // would delete work in progress.
            EXPECT_FALSE(IsStaleTemporary(name)) << name;
        }
    }
}

TEST(TemporaryName, OnlyNamesOfExactlyTheFormAreTemporaries) {
    // The id belongs to an ended process, so any name here that parses is stale as well. That lets
    // one flag per row serve both checks in the loop.
    const std::string ended = std::to_string(test::EndedProcessId());
    const std::string good = ".pavrenta." + ended + ".4711.0123456789abcdef";
    // The numbers at the edges are one past what fits: 2147483648 for a signed 32-bit id and
    // 18446744073709551616 for an unsigned 64-bit start time. Signs, leading zeros and empty parts
    // are refused too, so each process and random value has just one spelling. The last row ends
    // in a real NUL character, which a comparison that stops at NUL would miss.
    const struct {
        std::string name;
        bool temporary;
    } cases[] = {
        {good + ".tmp", true},
        {good + ".new", true},
        {good + ".part", true},
        {good + ".dir", true},
        {good + ".res", true},
        {".pavrenta." + ended + ".0.0123456789abcdef.tmp", true},  // no start time known
        {".pavrenta.2024.backup", false},
        {".pavrenta.40000.notes.txt", false},
        {".pavrenta.77777.x", false},
        {".pavrenta." + ended + ".0000000000a1.tmp", false},  // an older version's form
        {"pavrenta.filter.ttx." + ended + ".1f2e3d4c5b6a7988", false},
        {good + ".txt", false},
        {good + ".tmp.txt", false},
        {good + ".tmp ", false},
        {good, false},
        {".pavrenta." + ended + ".4711.0123456789abcde.tmp", false},    // 15 digits
        {".pavrenta." + ended + ".4711.0123456789abcdef0.tmp", false},  // 17 digits
        {".pavrenta." + ended + ".4711.0123456789ABCDEF.tmp", false},   // upper case
        {".pavrenta.0" + ended + ".4711.0123456789abcdef.tmp", false},  // a leading zero
        {".pavrenta." + ended + ".04711.0123456789abcdef.tmp", false},
        {".pavrenta.0.4711.0123456789abcdef.tmp", false},
        {".pavrenta.2147483648.4711.0123456789abcdef.tmp", false},  // no process id
        {".pavrenta." + ended + ".18446744073709551616.0123456789abcdef.tmp", false},
        {".pavrenta.+" + ended + ".4711.0123456789abcdef.tmp", false},
        {".pavrenta." + ended + "..0123456789abcdef.tmp", false},
        {"x.pavrenta." + ended + ".4711.0123456789abcdef.tmp", false},
        {std::string(".pavrenta.") + ended + ".4711.0123456789abcdef.tmp" + '\0', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseTemporaryName(c.name).has_value(), c.temporary);
        EXPECT_EQ(IsStaleTemporary(c.name), c.temporary);
    }
}

// A process's id may be given to a later process: a name is that of a running process only
// with its very start time.
TEST(ProcessAlive, TellsAReusedIdByTheStartTime) {
    const test::WaitingChild child;
    ASSERT_NE(child.StartTime(), 0u);
    const int self = static_cast<int>(::getpid());
    const int ended = test::EndedProcessId();
    // The start time must match exactly: one more or one less already means another process, even
    // while the id is in use.
    const struct {
        const char* name;
        int pid;
        uint64_t startTime;
        bool alive;
    } cases[] = {
        {"a running process", child.Pid(), child.StartTime(), true},
        {"its id, a later start", child.Pid(), child.StartTime() + 1, false},
        {"its id, an earlier start", child.Pid(), child.StartTime() - 1, false},
        {"this process", self, OwnStartTime(), true},
        {"this process's id, another start", self, OwnStartTime() + 7, false},
        {"an ended process", ended, 4711, false},
        {"no process id", 0, 4711, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProcessAlive(c.pid, c.startTime), c.alive);
        // A name with id 0 does not parse, so it is not stale although no such process is alive;
        // hence the second condition.
        EXPECT_EQ(IsStaleTemporary(test::StrictName(c.pid, c.startTime, 0xfeed, ".tmp")),
                  !c.alive && c.pid > 0);
    }
}

// Everything under a target that only looks like the program's own stays; what ended
// processes of ours left goes, folders of ours only when everything in them is ours.
TEST(SweepStaleTemporaries, RemovesOnlyWhatAnEndedProcessOfOursLeft) {
    test::TempDir dir, outside;
    const test::WaitingChild running;
    const int ended = test::EndedProcessId();
    // The same number and suffix always give the same name, so rows that share a number, such as
    // the three with 13, fill one folder.
    const auto stale = [&](uint64_t random, std::string_view kind) {
        return test::StrictName(ended, 4711, random, kind);
    };
    // The id is that of a running child but the start time is one off, so the name must count as
    // left by an earlier process and be swept.
    const std::string reused = test::StrictName(running.Pid(), running.StartTime() + 1, 1, ".tmp");
    const std::string live = test::StrictName(running.Pid(), running.StartTime(), 2, ".tmp");
    const std::string own =
        test::StrictName(static_cast<int>(::getpid()), OwnStartTime(), 3, ".tmp");
    // The marker file inside a packing folder holds the folder's own name and a newline, which
    // ties it to that one folder.
    const std::string marker = ".pavrenta.folder";
    outside.Write("thesis.odt", "the user's");
    // This name would be swept if it lay under the target, so it shows whether the sweep follows
    // one of the links that lead here.
    outside.Write(stale(4, ".tmp"), "outside the target");

    // The rows fix when a packing folder may go. With a complete marker naming the folder itself,
    // plain files beside it go too, but a folder inside keeps everything (18). With no marker, an
    // empty one or one cut short, it goes only when nothing else is in it: 14, 22 and 23 go, while
    // 17 and 24 stay. Another folder's marker proves nothing (19).
    const struct {
        std::string name;  // a final "/" makes a folder; "-> x" a link to outside/x
        std::string bytes;
        bool swept;
    } entries[] = {
        // What killed runs of ours left.
        {stale(10, ".tmp"), "half a copy", true},
        {"A/" + stale(11, ".part"), "half a download", true},
        {stale(12, ".new"), "a staged file", true},
        {"A/B/" + stale(13, ".dir") + "/" + marker, stale(13, ".dir") + "\n", true},
        {"A/B/" + stale(13, ".dir") + "/Книга.fb2", "whole copy", true},
        {"A/B/" + stale(13, ".dir") + "/Книга.fb2.zip", "PK half", true},
        {stale(14, ".dir") + "/", "", true},           // killed before its marker
        {stale(22, ".dir") + "/" + marker, "", true},  // killed while it was written
        {stale(23, ".dir") + "/" + marker, stale(23, ".dir").substr(0, 12), true},
        {reused, "an earlier process with a reused id", true},
        // Lookalikes of the user's, and what running processes write.
        {".pavrenta.2024.backup/photos/лято.jpg", "a photo", false},
        {".pavrenta.40000.notes.txt", "notes", false},
        {"sub/.pavrenta.77777.x", "x", false},
        {".pavrenta." + std::to_string(ended) + ".0000000000a1.tmp", "an older version's", false},
        {".hidden/" + stale(15, ".tmp"), "not ours to look into", false},
        {"pavrenta.1.tmp", "not hidden", false},
        {"A/Книга.fb2", "a work", false},
        {live, "being written", false},
        {own, "being written here", false},
        {stale(16, ".tmp") + "/inside.txt", "a folder of a file's name", false},
        {stale(17, ".dir") + "/мое.txt", "no marker: the user's", false},
        {stale(18, ".dir") + "/" + marker, stale(18, ".dir") + "\n", false},
        {stale(18, ".dir") + "/inner/мое.txt", "a folder inside", false},
        {stale(19, ".dir") + "/" + marker, "another folder's marker\n", false},
        {stale(19, ".dir") + "/Книга.fb2", "whole copy", false},
        {stale(24, ".dir") + "/" + marker, "", false},
        {stale(24, ".dir") + "/мое.txt", "an empty marker beside the user's", false},
        {stale(20, ".tmp"), "-> thesis.odt", false},
        {stale(21, ".dir"), "-> .", false},
        {"linked", "-> .", false},
    };
    for (const auto& e : entries) {
        if (e.bytes.starts_with("-> ")) {
            // The text after "-> " is taken relative to the outside folder, so "-> ." links to
            // that folder itself.
            fs::create_symlink(outside.path() / e.bytes.substr(3), dir.path() / e.name);
        } else if (e.name.ends_with('/')) {
            fs::create_directories(dir.path() / e.name);
        } else {
            dir.Write(e.name, e.bytes);
        }
    }
    // Taken before the sweep, so that a deletion made through a link shows up as a difference
    // afterwards.
    const Files outsideBefore = FilesIn(outside);

    const SweepOutcome outcome = SweepStaleTemporaries(dir.internal());
    // A packing folder counts once whatever it holds: the three rows under 13 add one, and 10, 11,
    // 12, 14, 22, 23 and the reused id add the other seven.
    EXPECT_EQ(outcome.removed, 8u);
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        // symlink_status looks at the link itself; fs::exists would follow it and report on the
        // target instead.
        EXPECT_EQ(fs::symlink_status(dir.path() / e.name).type() != fs::file_type::not_found,
                  !e.swept);
    }
    EXPECT_EQ(FilesIn(outside), outsideBefore);
    // The folders of ours left for what they hold are told, and nothing else.
    std::vector<std::string> told = outcome.problems;
    // The order in which a folder's entries are read is not fixed, so both lists are sorted before
    // they are compared.
    std::sort(told.begin(), told.end());
    std::vector<std::string> expected;
    // These four are real folders with a packing folder's name, kept for their contents. Number 21
    // has such a name too, but it is a link and is passed over without a message.
    for (const uint64_t random : {17, 18, 19, 24})
        expected.push_back("Папката " + (dir.path() / stale(random, ".dir")).string() +
                           " не е изтрита: не всичко в нея е от програмата");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(told, expected);
}

// A packing folder made here (its marker written) and left by a process that was killed.
TEST(SweepStaleTemporaries, RemovesAPackingFolderItsKilledProcessMade) {
    test::TempDir dir;
    // The child writes one byte once its folder and file exist, so the parent does not sweep
    // before there is something to find.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The name is made after the fork, so it carries the child's id and goes stale when the
        // child is killed, not when the test ends.
        const std::string folder = TemporaryName(dir.internal(), TemporaryKind::PackingFolder);
        // The child leaves by _exit, which runs no destructors or exit handlers; otherwise it
        // could delete the parent's test folder or report test results a second time.
        if (!CreateTemporaryFolder(folder))
            ::_exit(1);
        const std::string book = NativePath(JoinPath(folder, "Книга.fb2"));
        if (std::FILE* f = std::fopen(book.c_str(), "w"))
            std::fclose(f);
        (void)!::write(ready[1], "1", 1);
        // pause returns after a handled signal, so the loop keeps the child alive until SIGKILL.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own writing end, so if the child exits early this read returns 0
    // and the test fails instead of waiting forever.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child made no packing folder";
    ::close(ready[0]);
    // While the process runs, its folder stays.
    EXPECT_EQ(SweepStaleTemporaries(dir.internal()).removed, 0u);
    // The packing folder, its marker and the book.
    EXPECT_EQ(FilesIn(dir).size(), 3u);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Swept only after waitpid: a killed child that has not been reaped still holds its process
    // id.
    const SweepOutcome outcome = SweepStaleTemporaries(dir.internal());
    EXPECT_EQ(outcome.removed, 1u);
    EXPECT_EQ(outcome.problems, std::vector<std::string>{});
    EXPECT_EQ(FilesIn(dir), Files{});
}

// A tmpfs mounted in a test folder; Skip() says why there is none (only root may mount).
class TmpfsMount {
  public:
    // A failed mount is kept as text and not thrown, so a test can skip itself with the reason.
    // The constructor also creates the folder to mount on.
    explicit TmpfsMount(const fs::path& at) : m_at(at) {
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") != 0)
            m_skip = std::string("mount -t tmpfs: ") + std::strerror(errno);
    }
    // Unmounts only what was mounted here. MNT_DETACH takes the mount out of the tree at once even
    // if something still uses it, so the folder beneath can be removed.
    ~TmpfsMount() {
        if (m_skip.empty())
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    const std::string& Skip() const { return m_skip; }
    // Changes the mount, although it is const and reads like a question: it remounts the file
    // system read-only and tells whether that worked. Files a test needs must be written before
    // the call.
    bool ReadOnly() const {
        return ::mount(nullptr, m_at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    fs::path m_at;
    // Empty means the mount succeeded; the destructor relies on this too.
    std::string m_skip;
};

// The sweep stays on the target's file system: a file system mounted under the target is not
// entered, whatever it holds.
TEST(SweepStaleTemporaries, NeverEntersAFileSystemMountedUnderTheTarget) {
    test::TempDir dir;
    // Declared after the test folder and so destroyed before it, which unmounts the tmpfs before
    // the folder is cleaned up.
    const TmpfsMount mount(dir.path() / "stick");
    if (!mount.Skip().empty())
        GTEST_SKIP() << "no mount to try: " << mount.Skip();
    // One name is used in all three places, so only the file system it lies on can decide whether
    // it is swept.
    const std::string stale = test::StrictName(test::EndedProcessId(), 4711, 5, ".tmp");
    dir.Write("stick/" + stale, "on another file system");
    dir.Write("stick/A/" + stale, "below it");
    dir.Write(stale, "ours, here");
    EXPECT_EQ(SweepStaleTemporaries(dir.internal()).removed, 1u);
    EXPECT_FALSE(dir.Exists(stale));
    EXPECT_TRUE(dir.Exists("stick/" + stale));
    EXPECT_TRUE(dir.Exists("stick/A/" + stale));
}

// A temporary that cannot be removed is told, so that the caller can log it.
TEST(SweepStaleTemporaries, TellsWhatItCannotRemove) {
    test::TempDir dir;
    const TmpfsMount mount(dir.path() / "target");
    if (!mount.Skip().empty())
        GTEST_SKIP() << "no mount to try: " << mount.Skip();
    const int ended = test::EndedProcessId();
    const std::string file = test::StrictName(ended, 4711, 6, ".tmp");
    const std::string folder = test::StrictName(ended, 4711, 7, ".dir");
    dir.Write("target/" + file, "half a copy");
    dir.Write("target/" + folder + "/.pavrenta.folder", folder + "\n");
    dir.Write("target/" + folder + "/Книга.fb2", "whole copy");
    // A read-only file system makes deletion fail even for root, whom permission bits would not
    // stop, and the mount already needs root.
    ASSERT_TRUE(mount.ReadOnly()) << std::strerror(errno);
    const SweepOutcome outcome = SweepStaleTemporaries(dir.internal("target"));
    EXPECT_EQ(outcome.removed, 0u);
    const std::string reason = std::string(" (") + std::strerror(EROFS) + ")";
    std::vector<std::string> told = outcome.problems;
    std::sort(told.begin(), told.end());
    const fs::path target = dir.path() / "target";
    // One message for each file that could not be deleted, those inside the packing folder
    // included; the folder itself gets none of its own.
    std::vector<std::string> expected = {
        "Не може да се изтрие " + (target / file).string() + reason,
        "Не може да се изтрие " + (target / folder / ".pavrenta.folder").string() + reason,
        "Не може да се изтрие " + (target / folder / "Книга.fb2").string() + reason};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(told, expected);
    EXPECT_TRUE(dir.Exists("target/" + folder + "/Книга.fb2"));
}

// A process killed at any moment while it places files by reservation leaves every final name
// either free or complete, once the next sweep has run.
TEST(SweepStaleTemporaries, AKilledReservationLeavesNoEmptyOrForeignFileUnderAFinalName) {
    // The seed fixes the pauses below, but where in its work the child is killed still differs
    // from run to run, hence the many trials.
    std::mt19937 random(7);
    const std::string content(4096, 'w');
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        test::TempDir dir;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Runs until the parent kills it, using the final names work0 to work4 in turn.
            for (int i = 0;; ++i) {
                const std::string from = TemporaryName(dir.internal(), TemporaryKind::File);
                const int fd = ::open(NativePath(from).c_str(), O_WRONLY | O_CREAT, 0644);
                // If the file cannot be made whole the child exits, and the WIFSIGNALED check then
                // fails the trial instead of letting it pass with nothing tried.
                if (fd < 0 || ::write(fd, content.data(), content.size()) !=
                                  static_cast<ssize_t>(content.size()))
                    ::_exit(1);
                ::close(fd);
                // The name is given up again at once, so every turn reserves one.
                const std::string work = dir.internal("work" + std::to_string(i % 5));
                (void)PlaceWithoutReplacing(from, work, NoReplaceWay::Reservation);
                ::unlink(NativePath(work).c_str());
            }
        }
        // Between 2,000 and 21,999 microseconds, so the kill can fall at different points of
        // writing, reserving, placing and unlinking.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";

        // The kill may have left a reservation half done; the checks below hold only after this
        // sweep.
        SweepStaleTemporaries(dir.internal());
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(ParseTemporaryName(name)) << name;
            // No temporaries are left, so each remaining file has a final name and must hold all
            // 4096 bytes; an empty or partial one means a reservation was left standing. An empty
            // folder passes as well.
            EXPECT_EQ(dir.Read(name), content) << name;
        }
    }
}

TEST(PlaceWithoutReplacing, OnExfatThroughFuseTheReservationKeepsTheGuarantees) {
    test::ExfatStick stick;
    if (!stick.Skip().empty())
        GTEST_SKIP() << "no exFAT stick to try: " << stick.Skip();
    const fs::path root = stick.Path();
    // Each file holds its own name as its content.
    for (const char* name : {"a", "b", "c"}) {
        ::FILE* f = std::fopen((root / name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(name, f);
        std::fclose(f);
    }
    // The file system is the one the fallback is for.
    EXPECT_NE(::renameat2(AT_FDCWD, (root / "a").c_str(), AT_FDCWD, (root / "x").c_str(),
                          RENAME_NOREPLACE),
              0);
    EXPECT_NE(::link((root / "a").c_str(), (root / "y").c_str()), 0);

    const std::string internal = InternalPath(root.string());
    // No way is named here, unlike in the loops over kEveryWay, so the call itself has to arrive
    // at one that works on this file system.
    auto placed = PlaceWithoutReplacing(JoinPath(internal, "a"), JoinPath(internal, "Книга.fb2"));
    ASSERT_TRUE(placed.ok()) << placed.error().description;
    EXPECT_EQ(*placed, Placed::Done);
    placed = PlaceWithoutReplacing(JoinPath(internal, "b"), JoinPath(internal, "Книга.fb2"));
    ASSERT_TRUE(placed.ok()) << placed.error().description;
    EXPECT_EQ(*placed, Placed::NameTaken);
    std::map<std::string, std::string> names;
    for (const auto& entry : fs::directory_iterator(root))
        names[entry.path().filename().string()] = "";
    // Only the names are compared, the values being left empty: "a" became the book, "b" stayed
    // because the name was taken, and "c" was never touched. Any further name would be a leftover
    // of the reservation.
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"b", ""}, {"c", ""}, {"Книга.fb2", ""}}));
}

}  // namespace
}  // namespace pf
