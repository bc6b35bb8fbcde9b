#include "platform/commit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "support/exfat_stick.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

Files FilesIn(const test::TempDir& dir) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        const std::string name = fs::relative(entry.path(), dir.path()).string();
        files[entry.is_directory() ? name + "/" : name] =
            entry.is_directory() ? "" : dir.Read(name);
    }
    return files;
}

std::optional<Placed> PlacedOf(const Result<Placed>& placed) {
    return placed ? std::optional<Placed>(*placed) : std::nullopt;
}

// A process id that no process has now: a child that has ended and been waited for.
int EndedProcessId() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<int>(child);
}

std::string NameOf(int pid, std::string_view rest) {
    return ".pavrenta." + std::to_string(pid) + "." + std::string(rest);
}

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

TEST(PlaceWithoutReplacing, EveryWayPlacesAFreeNameAndNeverReplacesATakenOne) {
    const struct {
        const char* name;
        Files before;  // besides the file to place, "new" holding "fresh"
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
                if (name.ends_with('/'))
                    fs::create_directory(dir.path() / name);
                else
                    dir.Write(name, bytes);
            }
            dir.Write("new", "fresh");
            const Result<Placed> placed =
                PlaceWithoutReplacing(dir.internal("new"), dir.internal("Книга.fb2"), way);
            ASSERT_EQ(placed.ok(), !c.error) << (placed ? "" : placed.error().description);
            if (placed) {
                EXPECT_EQ(*placed, c.placed);
            }
            // No journal, reservation or link is left behind.
            EXPECT_EQ(FilesIn(dir), c.after);
        }
    }
}

TEST(PlaceWithoutReplacing, ANameOf255BytesTakesItsFileThroughTheTemporary) {
    test::TempDir dir;
    const std::string longName = std::string(251, 'a') + ".fb2";
    const std::string temporary = TemporaryName(dir.internal(), ".tmp");
    int pid = 0;
    EXPECT_TRUE(IsTemporaryName(fs::path(NativePath(temporary)).filename().string(), pid));
    EXPECT_EQ(pid, static_cast<int>(::getpid()));
    EXPECT_LE(fs::path(NativePath(temporary)).filename().string().size(), 40u);
    dir.Write(fs::path(NativePath(temporary)).filename().string(), "whole");
    for (const NoReplaceWay way : kEveryWay) {
        SCOPED_TRACE(WayName(way));
        const std::string from = TemporaryName(dir.internal(), ".tmp");
        dir.Write(fs::path(NativePath(from)).filename().string(), "whole");
        fs::remove(dir.path() / longName);
        const Result<Placed> placed = PlaceWithoutReplacing(from, dir.internal(longName), way);
        ASSERT_TRUE(placed.ok()) << placed.error().description;
        EXPECT_EQ(dir.Read(longName), "whole");
    }
}

TEST(CopyFileNew, KeepsTheModificationTimeAndNeverWritesOverAFile) {
    test::TempDir dir;
    dir.Write("source.fb2", "text of 2001");
    const auto dated = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 25);
    fs::last_write_time(dir.path() / "source.fb2", dated);

    ASSERT_TRUE(CopyFileNew(dir.internal("source.fb2"), dir.internal("copy.fb2")).ok());
    EXPECT_EQ(dir.Read("copy.fb2"), "text of 2001");
    EXPECT_EQ(fs::last_write_time(dir.path() / "copy.fb2"), dated);

    dir.Write("taken.fb2", "someone's");
    EXPECT_FALSE(CopyFileNew(dir.internal("source.fb2"), dir.internal("taken.fb2")).ok());
    EXPECT_EQ(dir.Read("taken.fb2"), "someone's");
    EXPECT_FALSE(CopyFileNew(dir.internal("none.fb2"), dir.internal("other.fb2")).ok());
    EXPECT_FALSE(dir.Exists("other.fb2"));
}

// The bytes go by copy_file_range or, where the file systems refuse it, by reads and writes;
// either way the copy is the same, from a source opened once and copied twice.
TEST(CopyFileNew, BothWaysOfCopyingGiveTheSameBytesAndDate) {
    std::string large(300 * 1024 + 7, '\0');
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
            SetCopyWithoutCopyRange(plain);
            Result<SourceFile> source = SourceFile::Open(dir.internal("source.fb2"));
            ASSERT_TRUE(source.ok());
            const Status first = CopyFileNew(*source, dir.internal("first.fb2"));
            const Status second = CopyFileNew(*source, dir.internal("second.fb2"));
            UnnamedCopy unnamed;
            ASSERT_TRUE(unnamed.Open(dir.internal())) << "no unnamed files in the test folder";
            const Status filled = unnamed.Fill(*source);
            SetCopyWithoutCopyRange(false);
            ASSERT_TRUE(first.ok()) << first.error().description;
            ASSERT_TRUE(second.ok()) << second.error().description;
            ASSERT_TRUE(filled.ok()) << filled.error().description;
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
        UnnamedCopy unnamed;
        ASSERT_TRUE(unnamed.Open(dir.internal()));
        ASSERT_TRUE(unnamed.Fill(*source).ok());
        EXPECT_EQ(FilesIn(dir).size(), 4u) << "an unnamed copy showed up under a name";
        EXPECT_EQ(PlacedOf(unnamed.Place(dir.internal("taken.fb2"))), Placed::NameTaken);
        EXPECT_FALSE(unnamed.Place(dir.internal("folder.fb2")).ok());
    }
    EXPECT_EQ(dir.Read("taken.fb2"), "someone's");
    EXPECT_EQ(FilesIn(dir).size(), 4u);
}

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
    EXPECT_EQ(none.error().number, static_cast<int>(ErrorNumber::FileNotFound));
}

TEST(SweepStaleTemporaries, RemovesOnlyWhatAnEndedProcessOfOursLeft) {
    test::TempDir dir;
    const int ended = EndedProcessId();
    // Process 1 runs as long as the system does; this process runs too.
    const int running = 1, self = static_cast<int>(::getpid());
    dir.Write(NameOf(ended, "0000000000a1.tmp"), "partial");
    dir.Write("A/B/" + NameOf(ended, "0000000000a2.dir/Книга.fb2"), "whole");
    dir.Write("A/B/" + NameOf(ended, "0000000000a2.dir/Книга.fb2.zip"), "PK partial");
    dir.Write(NameOf(running, "0000000000a3.tmp"), "being written");
    dir.Write(NameOf(self, "0000000000a5.tmp"), "being written here");
    dir.Write(".hidden/" + NameOf(ended, "0000000000a4.tmp"), "not ours to look at");
    dir.Write(".pavrenta.x.tmp", "no process id");
    dir.Write("pavrenta.1.tmp", "not hidden: a user's name");
    dir.Write("A/Книга.fb2", "a work");

    EXPECT_EQ(SweepStaleTemporaries(dir.internal()), 2u);
    EXPECT_EQ(FilesIn(dir),
              (Files{{".hidden/", ""},
                     {".hidden/" + NameOf(ended, "0000000000a4.tmp"), "not ours to look at"},
                     {".pavrenta.x.tmp", "no process id"},
                     {NameOf(running, "0000000000a3.tmp"), "being written"},
                     {NameOf(self, "0000000000a5.tmp"), "being written here"},
                     {"A/", ""},
                     {"A/B/", ""},
                     {"A/Книга.fb2", "a work"},
                     {"pavrenta.1.tmp", "not hidden: a user's name"}}));
}

// A process killed at any moment while it places files by reservation leaves every final name
// either free or complete, once the next sweep has run.
TEST(SweepStaleTemporaries, AKilledReservationLeavesNoEmptyOrForeignFileUnderAFinalName) {
    std::mt19937 random(7);
    const std::string content(4096, 'w');
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        test::TempDir dir;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                const std::string from = TemporaryName(dir.internal(), ".tmp");
                const int fd = ::open(NativePath(from).c_str(), O_WRONLY | O_CREAT, 0644);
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
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";

        SweepStaleTemporaries(dir.internal());
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            int pid = 0;
            EXPECT_FALSE(IsTemporaryName(name, pid)) << name;
            EXPECT_EQ(dir.Read(name), content) << name;
        }
    }
}

TEST(PlaceWithoutReplacing, OnExfatThroughFuseTheReservationKeepsTheGuarantees) {
    test::ExfatStick stick;
    if (!stick.Skip().empty())
        GTEST_SKIP() << "no exFAT stick to try: " << stick.Skip();
    const fs::path root = stick.Path();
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
    auto placed = PlaceWithoutReplacing(JoinPath(internal, "a"), JoinPath(internal, "Книга.fb2"));
    ASSERT_TRUE(placed.ok()) << placed.error().description;
    EXPECT_EQ(*placed, Placed::Done);
    placed = PlaceWithoutReplacing(JoinPath(internal, "b"), JoinPath(internal, "Книга.fb2"));
    ASSERT_TRUE(placed.ok()) << placed.error().description;
    EXPECT_EQ(*placed, Placed::NameTaken);
    std::map<std::string, std::string> names;
    for (const auto& entry : fs::directory_iterator(root))
        names[entry.path().filename().string()] = "";
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"b", ""}, {"c", ""}, {"Книга.fb2", ""}}));
}

}  // namespace
}  // namespace pf
