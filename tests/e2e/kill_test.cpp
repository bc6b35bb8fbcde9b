// A rebuild killed with SIGKILL at every point where it changes the program folder, and at
// points in time along the run: after the next start the index and the main INI file are
// both the old ones or both the new ones, and nothing the killed run wrote is left behind.
// A converting copy killed at every such point of its own leaves no partial EPUB and loses no
// book.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/cp1251.h"
#include "catalogue/index_commit.h"
#include "catalogue/rebuild.h"
#include "catalogue/work_table.h"
#include "config/ini.h"
#include "e2e/cli_runner.h"
#include "e2e/converted_books.h"
#include "e2e/program_folder.h"
#include "library_generator.h"
#include "platform/files.h"
#include "support/file_tree.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Pair {
    std::string index, ini;
    bool operator==(const Pair&) const = default;
};

void PrintTo(const Pair& pair, std::ostream* os) {
    *os << "index of " << pair.index.size() << " bytes, main INI file of " << pair.ini.size()
        << " bytes";
}

Pair PairIn(const test::TempDir& dir) {
    return {dir.Read(kIndexFileName), dir.Read(kMainIniName)};
}

// What a killed run may leave that the next start must have cleared away.
std::vector<std::string> Leftovers(const test::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name == kCommitRecordName || ParseTemporaryName(name))
            names.push_back(name);
    }
    return names;
}

// The environment of the next program started, set for one start only.
class ScopedEnvironment {
  public:
    void Set(const char* name, const std::string& value) {
        const char* before = std::getenv(name);
        m_saved.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class RebuildKillTest : public testing::Test {
  protected:
    // The base folder: the old index and main INI file of one library, finished by a rebuild,
    // and the export files of another, which the rebuild under test turns into the new pair.
    void SetUp() override {
        ASSERT_TRUE(gen::WriteExports(base.internal(), {2000, 1}).ok());
        fs::copy_file(fs::path(PF_SOURCE_DIR) / "data" / "pavrenta.filter.ini",
                      base.path() / std::string(kMainIniName));
        RebuildSink quiet;
        ASSERT_TRUE(Rebuild(base.internal(), quiet).succeeded);
        ASSERT_TRUE(gen::WriteExports(base.internal(), {2400, 2}).ok());
        // One more label, so that the new main INI file differs from the old one too.
        {
            std::ofstream labels(base.path() / "label.csv", std::ios::binary | std::ios::app);
            labels << "999\tizmislen\t1\t" << cp1251::Encode("измислен етикет") << "\t\r\n";
        }
        oldPair = PairIn(base);

        test::TempDir done;
        CopyBase(done);
        const auto start = Clock::now();
        ASSERT_EQ(Cli(done, {"rebuild"}).status, 0);
        runTime = Clock::now() - start;
        newPair = PairIn(done);
        ASSERT_NE(newPair.index, oldPair.index);
        ASSERT_NE(newPair.ini, oldPair.ini);
        // A rebuild over the new pair gives it again.
        ASSERT_EQ(Cli(done, {"rebuild"}).status, 0);
        newTwice = PairIn(done);
    }

    void CopyBase(const test::TempDir& to) const {
        fs::copy(base.path(), to.path(), fs::copy_options::recursive);
    }

    static test::CliRun Cli(const test::TempDir& dir, std::vector<std::string> args) {
        args.insert(args.begin(), {"--dir", dir.path().string()});
        return test::RunCli(args);
    }

    // The next start of a reading command, then of a rebuild: the first finds both files old
    // or both new, the second both new; neither leaves a record or a temporary behind.
    // Returns whether the first found the new pair.
    bool ExpectConsistentAfterNextStart(const test::TempDir& dir) const {
        const test::CliRun count = Cli(dir, {"count"});
        EXPECT_EQ(count.status, 0) << count.err;
        const Pair after = PairIn(dir);
        EXPECT_TRUE(after == oldPair || after == newPair)
            << "index new: " << (after.index == newPair.index)
            << ", INI new: " << (after.ini == newPair.ini);
        EXPECT_EQ(Leftovers(dir), std::vector<std::string>{});
        EXPECT_EQ(Cli(dir, {"rebuild"}).status, 0);
        EXPECT_EQ(PairIn(dir), after == newPair ? newTwice : newPair);
        EXPECT_EQ(Leftovers(dir), std::vector<std::string>{});
        return after == newPair;
    }

    test::TempDir base;
    Pair oldPair, newPair, newTwice;
    Clock::duration runTime{};
};

TEST_F(RebuildKillTest, AKillAtEveryFolderChangeLeavesBothFilesOldOrBothNew) {
    int oldSeen = 0, newSeen = 0;
    bool ranThrough = false;
    for (int point = 1; point <= 60 && !ranThrough; ++point) {
        SCOPED_TRACE("stopped before call " + std::to_string(point));
        test::TempDir dir, signals;
        CopyBase(dir);
        const fs::path paused = signals.path() / "paused";
        std::optional<test::RunningProgram> run;
        {
            ScopedEnvironment env;
            env.Set("LD_PRELOAD", PF_PAUSE_LIBRARY);
            env.Set("PF_PAUSE_AT", std::to_string(point));
            env.Set("PF_PAUSE_FILE", paused.string());
            // The sanitizer runtime is then not the first library; it works all the same.
            const char* asan = std::getenv("ASAN_OPTIONS");
            env.Set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
            run.emplace(test::CliProgram().string(),
                        std::vector<std::string>{"--dir", dir.path().string(), "rebuild"});
        }
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!fs::exists(paused) && !run->Exited() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!fs::exists(paused)) {
            // Past the last such call: the run went through whole.
            const test::CliRun whole = run->Wait();
            ASSERT_EQ(whole.status, 0) << whole.err;
            EXPECT_EQ(PairIn(dir), newPair);
            ranThrough = true;
            continue;
        }
        run->Signal(SIGKILL);
        run->Wait();
        (ExpectConsistentAfterNextStart(dir) ? newSeen : oldSeen)++;
    }
    EXPECT_TRUE(ranThrough);
    // The kills fell both before and after the commit.
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
}

TEST_F(RebuildKillTest, AKillAtAnyMomentLeavesBothFilesOldOrBothNew) {
    constexpr int kMoments = 12;
    for (int i = 0; i < kMoments; ++i) {
        const auto delay = runTime * (i + 1) / kMoments;
        SCOPED_TRACE(
            "killed after " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()) +
            " ms");
        test::TempDir dir;
        CopyBase(dir);
        test::RunningProgram run(test::CliProgram().string(),
                                 {"--dir", dir.path().string(), "rebuild"});
        std::this_thread::sleep_for(delay);
        run.Signal(SIGKILL);
        run.Wait();
        ExpectConsistentAfterNextStart(dir);
    }
}

// A copy that converts and moves its books, killed at every call that changes a folder or
// makes data durable (its own and the converter's, on any of its threads): no final name ever
// holds a partial EPUB, no book is gone whose EPUB is not in place, and the next run puts in
// what is missing and sweeps the rest.
TEST(ConvertingCopyKillTest, AKillAtEveryFolderChangeLeavesOnlyCompleteEpubs) {
    constexpr int kBooks = 4;
    const test::ProgramFolder folder;
    // The books' one date, so that each fresh copy of them converts to the same bytes.
    const auto dated = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    std::vector<std::string> books(kBooks + 1), epubs(kBooks + 1);
    const auto writeBooks = [&](const test::TempDir& into) {
        for (int work = 1; work <= kBooks; ++work) {
            const std::string name = std::to_string(work) + ".fb2";
            into.Write(name, books[work]);
            fs::last_write_time(into.path() / name, dated);
        }
    };
    {
        test::TempDir first;
        for (int work = 1; work <= kBooks; ++work)
            books[work] = test::Fb2Book(work, 256 * 1024);
        writeBooks(first);
        for (int work = 1; work <= kBooks; ++work) {
            epubs[work] =
                test::ReferenceEpub((first.path() / (std::to_string(work) + ".fb2")).string());
            ASSERT_FALSE(epubs[work].empty());
        }
    }
    const auto copy = [&](const fs::path& source, const fs::path& target) {
        return folder.Args({"copy", "--number", "1-" + std::to_string(kBooks), "--dir-source",
                            source.string(), "--source-format", "<ID>", "--dir-target",
                            target.string(), "--target-format", "<ID>", "--create-target",
                            "--convert-epub", "--move-files"});
    };
    // Every file under the target is an EPUB of its work's book, whole, or a temporary; every
    // work has its book in the source or its EPUB in the target.
    const auto expectNothingLost = [&](const fs::path& source, const fs::path& target) {
        std::vector<bool> placed(kBooks + 1, false);
        if (fs::exists(target)) {
            for (auto it = fs::recursive_directory_iterator(target);
                 it != fs::recursive_directory_iterator(); ++it) {
                const std::string name = it->path().filename().string();
                if (name.starts_with(".pavrenta.")) {
                    if (it->is_directory())
                        it.disable_recursion_pending();
                    continue;
                }
                if (!it->is_regular_file())
                    continue;
                ASSERT_TRUE(name.ends_with(".epub")) << name;
                const int work = std::stoi(name);
                ASSERT_TRUE(work >= 1 && work <= kBooks) << name;
                EXPECT_TRUE(test::FileBytes(it->path()) == epubs[work])
                    << name << " is no complete EPUB";
                placed[work] = true;
            }
        }
        for (int work = 1; work <= kBooks; ++work) {
            const fs::path book = source / (std::to_string(work) + ".fb2");
            EXPECT_TRUE(placed[work] || test::FileBytes(book) == books[work])
                << "work " << work << " is lost";
        }
    };
    bool ranThrough = false;
    int killed = 0;
    for (int point = 1; point <= 200 && !ranThrough; ++point) {
        SCOPED_TRACE("stopped before call " + std::to_string(point));
        test::TempDir source, target, signals;
        writeBooks(source);
        const fs::path out = target.path() / "out";
        const fs::path paused = signals.path() / "paused";
        std::optional<test::RunningProgram> run;
        {
            ScopedEnvironment env;
            env.Set("LD_PRELOAD", PF_PAUSE_LIBRARY);
            env.Set("PF_PAUSE_AT", std::to_string(point));
            env.Set("PF_PAUSE_FILE", paused.string());
            const char* asan = std::getenv("ASAN_OPTIONS");
            env.Set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
            run.emplace(test::CliProgram().string(), copy(source.path(), out));
        }
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!fs::exists(paused) && !run->Exited() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!fs::exists(paused)) {
            const test::CliRun whole = run->Wait();
            ASSERT_EQ(whole.status, 0) << test::Describe(whole);
            ranThrough = true;
        } else {
            run->Signal(SIGKILL);
            run->Wait();
            ++killed;
        }
        expectNothingLost(source.path(), out);
        const test::CliRun next = test::RunCli(copy(source.path(), out));
        ASSERT_EQ(next.status, 0) << test::Describe(next);
        expectNothingLost(source.path(), out);
        size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".pavrenta."))
                << entry.path() << " was not swept";
            files += entry.is_regular_file() ? 1 : 0;
        }
        // Every EPUB is there; a book killed between its EPUB's placing and its own removal
        // stays as a repeat, as a move onto a taken name leaves it.
        EXPECT_EQ(files, static_cast<size_t>(kBooks));
    }
    EXPECT_TRUE(ranThrough);
    EXPECT_GT(killed, 4);
}

TEST(ProgramFolderSweep, RemovesTheProgramsOwnTemporariesOfEndedProcessesOnly) {
    test::TempDir dir;
    const int dead = test::EndedProcessId();
    const test::WaitingChild running;
    const std::string ended = std::to_string(dead);
    const struct {
        std::string name;
        bool swept;
    } files[] = {
        {test::StrictName(dead, 4711, 1, ".tmp"), true},
        {test::StrictName(dead, 4711, 2, ".new"), true},
        {test::StrictName(running.Pid(), running.StartTime() + 1, 3, ".tmp"), true},
        {test::StrictName(running.Pid(), running.StartTime(), 4, ".tmp"), false},
        // Older versions' names, which nothing tells from a user's own with certainty.
        {"pavrenta.filter.ttx." + ended + ".1f2e3d4c5b6a7988", false},
        {"pavrenta.filter.ini." + ended + ".0a1b2c3d", false},
        {"notes.txt." + ended + ".1f2e3d4c", false},
        {"pavrenta.filter.ini.2024.12", false},
        {".pavrenta.40000.notes.txt", false},
    };
    for (const auto& f : files)
        dir.Write(f.name, "x");
    // A user INI file kept in another folder: the temporaries there go, that folder's other
    // files stay.
    test::TempDir dots;
    dots.Write("pavrenta.ini", "[Settings]\r\n");
    fs::create_symlink(dots.path() / "pavrenta.ini", dir.path() / std::string(kUserIniName));
    const std::string linkedTemporary = test::StrictName(dead, 4711, 5, ".tmp");
    dots.Write(linkedTemporary, "x");
    dots.Write("other.ini." + ended + ".7e6d5c4b", "x");

    EXPECT_EQ(test::RunCli({"--dir", dir.path().string(), "settings"}).status, 0);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(dir.Exists(f.name), !f.swept);
    }
    EXPECT_FALSE(dots.Exists(linkedTemporary));
    EXPECT_TRUE(dots.Exists("other.ini." + ended + ".7e6d5c4b"));
    EXPECT_TRUE(dots.Exists("pavrenta.ini"));
}

}  // namespace
}  // namespace pf
