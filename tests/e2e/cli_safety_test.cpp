// pavrenta.filter-cli under faults: killed while it packs, run twice at once, a second writer,
// a read-only or full target.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "e2e/cli_runner.h"
#include "e2e/converted_books.h"
#include "e2e/program_folder.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace pf::test {
namespace {
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

std::string Name5(int work) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d", work);
    return name;
}

// Work files for works 1 to n of the sample catalogue, large enough that 7-Zip takes a while;
// well-formed books when they are to be converted.
class Works {
  public:
    enum Kind { Bytes, Books };
    explicit Works(int n, size_t size = 256 * 1024, Kind kind = Bytes) : m_n(n) {
        std::mt19937 random(static_cast<unsigned>(n));
        for (int work = 1; work <= n; ++work) {
            std::string bytes = "<FictionBook> work " + std::to_string(work) + "\n";
            while (kind == Bytes && bytes.size() < size)
                bytes += "word" + std::to_string(random() % 5000) + " ";
            bytes = kind == Books ? Fb2Book(work, size) : bytes.substr(0, size);
            m_source.Write(std::to_string(work) + ".fb2", bytes);
        }
    }
    int Count() const { return m_n; }
    std::string Content(int work) const { return m_source.Read(std::to_string(work) + ".fb2"); }
    // The EPUB the converter makes of the work's book, made once.
    const std::string& Epub(int work) const {
        std::string& epub = m_epubs[work];
        if (epub.empty())
            epub = ReferenceEpub((m_source.path() / (std::to_string(work) + ".fb2")).string());
        return epub;
    }

    // The arguments of a copy of every work from program folder `folder` into target.
    std::vector<std::string> Copy(const ProgramFolder& folder, const fs::path& target,
                                  std::vector<std::string> more) const {
        std::vector<std::string> args = {"copy",
                                         "--number",
                                         "1-" + std::to_string(m_n),
                                         "--dir-source",
                                         m_source.path(),
                                         "--source-format",
                                         "<ID>",
                                         "--dir-target",
                                         target.string(),
                                         "--target-format",
                                         "<ID5>",
                                         "--create-target"};
        args.insert(args.end(), more.begin(), more.end());
        return folder.Args(args);
    }

  private:
    int m_n;
    TempDir m_source;
    mutable std::map<int, std::string> m_epubs;
};

// Every visible file of the target: an archive as "zip:" and its entries, unpacked by 7-Zip.
Files FinalFiles(const fs::path& target) {
    Files files;
    if (!fs::exists(target))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
        const std::string name = fs::relative(entry.path(), target).string();
        if (name.starts_with('.') || !entry.is_regular_file())
            continue;
        std::string text;
        if (name.ends_with(".zip")) {
            TempDir into;
            if (RunProgram("7za", {"e", "-y", "-o" + into.path().string(), entry.path().string()})
                    .status != 0) {
                files[name] = "(not an archive)";
                continue;
            }
            text = "zip:";
            for (const auto& unpacked : fs::directory_iterator(into.path()))
                text += unpacked.path().filename().string() + "=" +
                        into.Read(unpacked.path().filename().string());
        } else {
            text = test::FileBytes(entry.path());
        }
        files[name] = text;
    }
    return files;
}

// Also while a run changes the folder: what goes away while it is read is not there.
std::vector<std::string> Temporaries(const fs::path& target) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(".pavrenta."))
            found.push_back(it->path().string());
    }
    return found;
}

// "copied 3\nproblems ..." as the four numbers.
std::map<std::string, int> Counts(const std::string& out) {
    std::map<std::string, int> counts;
    for (std::string_view line : Split(out, '\n')) {
        const size_t space = line.find(' ');
        if (space != std::string_view::npos)
            counts[std::string(line.substr(0, space))] = std::stoi(std::string(line.substr(space)));
    }
    return counts;
}

std::vector<std::string> LogLines(const ProgramFolder& folder) {
    std::vector<std::string> lines;
    const std::string log = folder.Dir().Read("pavrenta.filter.err");
    for (std::string_view line : Split(log, '\n')) {
        if (!line.empty())
            lines.emplace_back(line.substr(0, line.size() - 1));
    }
    return lines;
}

// Kills the copy at moments while its work is under way in a work's folder, then lets the next
// run finish it.
template <class Check>
void KillAtMoments(const ProgramFolder& folder, const Works& works, const fs::path& target,
                   const char* option, std::mt19937& random, const Check& checkFinals) {
    int killedWhilePacking = 0;
    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(trial);
        RunningProgram run(CliProgram().string(), works.Copy(folder, target, {option}), true);
        // Wait for a packing (or a conversion) to be under way, then kill at some moment of it
        // or of the next.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool packing = false;
        while (!packing && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& path : Temporaries(target))
                packing = packing || path.ends_with(".dir");
            if (!packing)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        const std::vector<SeenProcess> children = ChildrenOf(run.Pid());
        run.SignalGroup(SIGKILL);
        const CliRun ended = run.Wait();
        if (packing && ended.status == -1)
            ++killedWhilePacking;
        // An orphan would write on into the folder that the next run sweeps.
        EXPECT_EQ(StillRunning(children), std::vector<SeenProcess>{});
        EXPECT_EQ(StillRunning(ProcessesNaming(target.string())), std::vector<SeenProcess>{});
        checkFinals();
    }
    EXPECT_GT(killedWhilePacking, 0) << "no kill came while the program packed";

    const size_t placedBefore = FinalFiles(target).size();
    const CliRun next = RunCli(works.Copy(folder, target, {option}));
    EXPECT_EQ(next.status, 0) << Describe(next);
    const auto counts = Counts(next.out);
    EXPECT_EQ(counts.at("copied"), works.Count() - static_cast<int>(placedBefore));
    EXPECT_EQ(counts.at("doubled"), static_cast<int>(placedBefore));
    EXPECT_EQ(FinalFiles(target).size(), static_cast<size_t>(works.Count()));
    checkFinals();
    EXPECT_EQ(Temporaries(target), std::vector<std::string>{});
}

// The program is killed as a terminal kills a job, SIGKILL to its process group, at many
// moments while it packs or converts: its packers (in groups of their own) die with it, no
// final name ever holds a partial archive or EPUB, and the next run puts in what is missing and
// sweeps the rest.
TEST(CliSafety, AKillWhilePackingOrConvertingNeverLeavesAPartialFileUnderAFinalName) {
    const struct {
        const char* name;
        const char* option;
        int works;
        size_t size;
    } cases[] = {
        {"packing", "--compress-fb2", 30, 256 * 1024},
        {"converting", "--convert-epub", 16, 3u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool converting = std::string_view(c.option) == "--convert-epub";
        const ProgramFolder folder;
        const Works works(c.works, c.size, converting ? Works::Books : Works::Bytes);
        const fs::path target = fs::path(folder.Path()) / "out";
        std::mt19937 random(11);
        const auto checkFinals = [&] {
            for (const auto& [name, text] : FinalFiles(target)) {
                const int work = std::stoi(name.substr(0, 5));
                if (converting) {
                    EXPECT_EQ(name, Name5(work) + ".epub");
                    EXPECT_TRUE(text == works.Epub(work)) << name << " is no complete EPUB";
                } else {
                    EXPECT_EQ(name, Name5(work) + ".fb2.zip");
                    EXPECT_EQ(text, "zip:" + Name5(work) + ".fb2=" + works.Content(work)) << name;
                }
            }
        };
        KillAtMoments(folder, works, target, c.option, random, checkFinals);
    }
}

// Killed as a terminal kills its job (SIGKILL to its process group) or alone: the packers, in
// process groups of their own, die with the program, so none writes on into a folder that the
// next run sweeps; that run puts in every work and leaves no temporary.
TEST(CliSafety, AKilledProgramLeavesNoPackerRunning) {
    const struct {
        const char* name;
        bool toGroup;
    } cases[] = {{"SIGKILL to the group", true}, {"SIGKILL to the program alone", false}};
    const Works works(12, 4 * 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramFolder folder;
        const fs::path target = fs::path(folder.Path()) / "out";
        // Packers that never end on their own.
        folder.Dir().Write("7za", "#!/bin/sh\n: > \"$0.started\"\nwhile :; do sleep 0.1; done\n");
        fs::permissions(folder.Path("7za"), fs::perms::owner_all);
        RunningProgram run(CliProgram().string(), works.Copy(folder, target, {"--compress-fb2"}),
                           true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!folder.Dir().Exists("7za.started") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(folder.Dir().Exists("7za.started"));
        const std::vector<SeenProcess> packers = ChildrenOf(run.Pid());
        EXPECT_FALSE(packers.empty());
        if (c.toGroup)
            run.SignalGroup(SIGKILL);
        else
            run.Signal(SIGKILL);
        EXPECT_EQ(run.Wait().status, -1);
        EXPECT_EQ(StillRunning(packers), std::vector<SeenProcess>{});
        EXPECT_EQ(StillRunning(ProcessesNaming(target.string())), std::vector<SeenProcess>{});

        fs::remove(folder.Path("7za"));
        const CliRun next = RunCli(works.Copy(folder, target, {"--compress-fb2"}));
        EXPECT_EQ(next.status, 0) << Describe(next);
        EXPECT_EQ(Counts(next.out).at("copied"), works.Count()) << next.out;
        const Files files = FinalFiles(target);
        EXPECT_EQ(files.size(), static_cast<size_t>(works.Count()));
        for (const auto& [name, text] : files) {
            const int work = std::stoi(name.substr(0, 5));
            EXPECT_EQ(text, "zip:" + Name5(work) + ".fb2=" + works.Content(work)) << name;
        }
        EXPECT_EQ(Temporaries(target), std::vector<std::string>{});
    }
}

// The stop signals while 7-Zip packs, at many moments: Ctrl+C and a closed terminal's SIGHUP
// to the program's group, SIGTERM to the program. The work in hand is finished or left, every
// packer is ended, the counts are those of the archives in place, and nothing else stays.
TEST(CliSafety, AStopSignalWhilePackingEndsEveryPackerAndLeavesOnlyWholeArchives) {
    const struct {
        const char* name;
        int signal;
        bool toGroup;
        bool packersToo = false;  // as a logout signals every process of the session
    } cases[] = {
        {"SIGHUP to the group", SIGHUP, true},
        {"SIGTERM", SIGTERM, false},
        {"SIGINT to the group", SIGINT, true},
        {"SIGTERM to it and its packers", SIGTERM, false, true},
        {"SIGHUP to it and its packers", SIGHUP, false, true},
    };
    const Works works(24);
    std::mt19937 random(5);
    for (const auto& c : cases) {
        int stopped = 0;
        for (int trial = 0; trial < 3; ++trial) {
            SCOPED_TRACE(std::string(c.name) + ", trial " + std::to_string(trial));
            const ProgramFolder folder;
            const fs::path target = fs::path(folder.Path()) / "out";
            RunningProgram run(CliProgram().string(),
                               works.Copy(folder, target, {"--compress-fb2"}), true);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            bool packing = false;
            while (!packing && !run.Exited() && std::chrono::steady_clock::now() < deadline) {
                for (const std::string& path : Temporaries(target))
                    packing = packing || path.ends_with(".dir");
                if (!packing)
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            ASSERT_TRUE(packing) << "the copy never packed";
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 200000));
            const std::vector<SeenProcess> children = ChildrenOf(run.Pid());
            if (c.toGroup)
                run.SignalGroup(c.signal);
            else
                run.Signal(c.signal);
            for (const SeenProcess& child : c.packersToo ? children : std::vector<SeenProcess>{})
                ::kill(child.pid, c.signal);
            const CliRun ended = run.Wait();
            const Files files = FinalFiles(target);
            // It came after the last work, or even after the statistics, when no catcher was
            // left to take it and it ended a program that was leaving.
            if (ended.status == 0 ||
                (EndedBySignal(ended) && static_cast<int>(files.size()) == works.Count()))
                continue;
            ++stopped;
            EXPECT_EQ(ended.status, 1) << Describe(ended);
            EXPECT_EQ(ended.err, "Процесът е спрян от потребителя.\n");
            const auto counts = Counts(ended.out);
            ASSERT_EQ(counts.size(), 4u) << ended.out;
            EXPECT_EQ(counts.at("copied"), static_cast<int>(files.size()));
            // A stop that lands between two works, with no packer beside the one in hand, ends
            // no packer: then no work is a problem. Every work is counted at most once.
            EXPECT_LE(counts.at("copied") + counts.at("problems"), works.Count());
            for (const auto& [name, text] : files) {
                const int work = std::stoi(name.substr(0, 5));
                EXPECT_EQ(text, "zip:" + Name5(work) + ".fb2=" + works.Content(work)) << name;
            }
            EXPECT_EQ(StillRunning(children, 0), std::vector<SeenProcess>{});
            EXPECT_EQ(ProcessesNaming(target.string()), std::vector<SeenProcess>{});
            EXPECT_EQ(Temporaries(target), std::vector<std::string>{});
        }
        EXPECT_GT(stopped, 0) << c.name << " never came while the program packed";
    }
}

// The stop signals while books are converted side by side: the conversions in flight are
// asked to stop and the program ends within about a second (the work in hand may take its
// second), with the counts of the EPUBs in place, each of them complete, and no temporary.
TEST(CliSafety, AStopSignalWhileConvertingEndsSoonAndLeavesOnlyCompleteEpubs) {
    const struct {
        const char* name;
        int signal;
        bool toGroup;
    } cases[] = {
        {"SIGINT to the group", SIGINT, true},
        {"SIGTERM", SIGTERM, false},
    };
    const Works works(24, 6u << 20, Works::Books);
    std::mt19937 random(7);
    for (const auto& c : cases) {
        int stopped = 0;
        for (int trial = 0; trial < 3; ++trial) {
            SCOPED_TRACE(std::string(c.name) + ", trial " + std::to_string(trial));
            const ProgramFolder folder;
            const fs::path target = fs::path(folder.Path()) / "out";
            RunningProgram run(CliProgram().string(),
                               works.Copy(folder, target, {"--convert-epub"}), true);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            bool converting = false;
            while (!converting && !run.Exited() && std::chrono::steady_clock::now() < deadline) {
                for (const std::string& path : Temporaries(target))
                    converting = converting || path.ends_with(".dir");
                if (!converting)
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            ASSERT_TRUE(converting) << "the copy never converted";
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 100000));
            if (c.toGroup)
                run.SignalGroup(c.signal);
            else
                run.Signal(c.signal);
            const auto signalled = std::chrono::steady_clock::now();
            const CliRun ended = run.Wait();
            const auto took = std::chrono::steady_clock::now() - signalled;
            // It came after the last work, or after the statistics (see above).
            if (ended.status == 0 || (EndedBySignal(ended) &&
                                      static_cast<int>(FinalFiles(target).size()) == works.Count()))
                continue;
            ++stopped;
            EXPECT_EQ(ended.status, 1) << Describe(ended);
            EXPECT_EQ(ended.err, "Процесът е спрян от потребителя.\n");
            // A second for the work in hand, and room for a busy machine.
            EXPECT_LT(took, std::chrono::seconds(4));
            const Files files = FinalFiles(target);
            const auto counts = Counts(ended.out);
            ASSERT_EQ(counts.size(), 4u) << ended.out;
            EXPECT_EQ(counts.at("copied"), static_cast<int>(files.size()));
            EXPECT_LT(files.size(), static_cast<size_t>(works.Count()));
            for (const auto& [name, text] : files) {
                const int work = std::stoi(name.substr(0, 5));
                EXPECT_EQ(name, Name5(work) + ".epub");
                EXPECT_TRUE(text == works.Epub(work)) << name << " is no complete EPUB";
            }
            EXPECT_EQ(Temporaries(target), std::vector<std::string>{});
        }
        EXPECT_GT(stopped, 0) << c.name << " never came while the program converted";
    }
}

// Side-by-side packers within a small descriptor limit ("ulimit -n"): as many run as the
// limit leaves room for, and where not even one can start, each work is a logged problem
// whose copy stays unpacked. No temporary stays either way.
TEST(CliSafety, PackingWithinADescriptorLimitLeavesNoTemporaries) {
    const Works works(40, 32 * 1024);
    const struct {
        int limit;
        bool packs;  // room for a packer
    } cases[] = {{20, true}, {10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("ulimit -n " + std::to_string(c.limit));
        const ProgramFolder folder;
        const fs::path target = fs::path(folder.Path()) / "out";
        RunningProgram run(CliProgram().string(), works.Copy(folder, target, {"--compress-fb2"}),
                           false, c.limit);
        const CliRun ended = run.Wait();
        EXPECT_EQ(ended.status, c.packs ? 0 : 3) << Describe(ended);
        const auto counts = Counts(ended.out);
        ASSERT_EQ(counts.size(), 4u) << Describe(ended);
        EXPECT_EQ(counts.at("copied"), works.Count());
        const Files files = FinalFiles(target);
        EXPECT_EQ(files.size(), static_cast<size_t>(works.Count()));
        int unpacked = 0;
        for (const auto& [name, text] : files) {
            const int work = std::stoi(name.substr(0, 5));
            if (name.ends_with(".zip")) {
                EXPECT_EQ(text, "zip:" + Name5(work) + ".fb2=" + works.Content(work)) << name;
            } else {
                EXPECT_EQ(text, works.Content(work)) << name;
                ++unpacked;
            }
        }
        EXPECT_EQ(unpacked, c.packs ? 0 : works.Count());
        EXPECT_EQ(LogLines(folder).size(), static_cast<size_t>(unpacked));
        EXPECT_EQ(Temporaries(target), std::vector<std::string>{});
    }
}

// Two installations copy into one target at once: every work arrives, none is lost to the
// other run's rename, and each run's counts are true.
TEST(CliSafety, TwoRunsAtOnceIntoOneTargetLoseNothing) {
    const struct {
        const char* name;
        std::vector<std::string> options;
        bool numbered;
    } cases[] = {
        {"packing, repeats skipped", {"--compress-fb2"}, false},
        {"packing, repeats numbered", {"--compress-fb2", "--copy-doubled-files"}, true},
        {"plain copies, repeats numbered", {"--copy-doubled-files"}, true},
        {"plain copies, repeats skipped", {}, false},
    };
    const ProgramFolder first, second;
    const Works works(40, 64 * 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir target;
        RunningProgram a(CliProgram().string(), works.Copy(first, target.path(), c.options));
        RunningProgram b(CliProgram().string(), works.Copy(second, target.path(), c.options));
        const CliRun ranA = a.Wait(), ranB = b.Wait();
        ASSERT_EQ(ranA.status, 0) << Describe(ranA);
        ASSERT_EQ(ranB.status, 0) << Describe(ranB);
        const auto countsA = Counts(ranA.out), countsB = Counts(ranB.out);
        const int n = works.Count();
        const Files files = FinalFiles(target.path());
        if (c.numbered) {
            EXPECT_EQ(countsA.at("copied"), n);
            EXPECT_EQ(countsB.at("copied"), n);
            EXPECT_EQ(files.size(), static_cast<size_t>(2 * n));
        } else {
            EXPECT_EQ(countsA.at("copied") + countsB.at("copied"), n);
            EXPECT_EQ(countsA.at("doubled") + countsB.at("doubled"), n);
            EXPECT_EQ(files.size(), static_cast<size_t>(n));
        }
        const bool packing = !c.options.empty() && c.options.front() == "--compress-fb2";
        for (const auto& [name, text] : files) {
            // 00012.fb2, 00012_1.fb2, or the same with ".zip"; the entry has the archive's name.
            const int work = std::stoi(name.substr(0, 5));
            const std::string plain = packing ? name.substr(0, name.size() - 4) : name;
            EXPECT_EQ(text, (packing ? "zip:" + plain + "=" : std::string()) + works.Content(work))
                << name;
        }
        EXPECT_EQ(Temporaries(target.path()), std::vector<std::string>{});
    }
}

// The writing commands of either program hold the program folder's lock: a second writer ends
// at once, and the reading commands never wait for it.
TEST(CliSafety, ASecondWriterEndsAtOnceAndReadersGoOn) {
    const ProgramFolder folder;
    const Works works(3, 1024);
    const fs::path target = fs::path(folder.Path()) / "out";
    const std::string busy = std::string(kWriterBusyText) + "\n" + folder.Path() + "\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool writes;
    } cases[] = {
        {"rebuild", folder.Args({"rebuild"}), true},
        {"copy", works.Copy(folder, target, {}), true},
        {"export", folder.Args({"export", "--number", "1-3"}), true},
        {"copy --dry-run", works.Copy(folder, target, {"--dry-run"}), false},
        {"count", folder.Args({"count"}), false},
        {"list", folder.Args({"list", "--limit", "2"}), false},
        {"expand", folder.Args({"expand", "--work", "1", "<TITLE>"}), false},
        {"match", folder.Args({"match", "a", "a"}), false},
        {"settings", folder.Args({"settings"}), false},
    };
    {
        // Another writer, through the other folder spelling: "a/../a" resolves to the same.
        const auto held = InstanceLock::TryAcquireWriter(
            InternalPath(folder.Path() + "/../" + fs::path(folder.Path()).filename().string()));
        ASSERT_TRUE(held.has_value());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const CliRun run = RunCli(c.args);
            if (c.writes) {
                EXPECT_EQ(run.status, 1) << Describe(run);
                EXPECT_EQ(run.err, busy);
                EXPECT_EQ(run.out, "");
            } else {
                EXPECT_EQ(run.status, 0) << Describe(run);
            }
        }
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(folder.Path("pavrenta.filter.log")));
    }
    // Two real runs: the second copy is refused while the first one packs. Its packers wait
    // until the second run has ended, however slowly either starts.
    folder.Dir().Write("7za",
                       "#!/bin/sh\n: > \"$0.packing\"\n"
                       "while [ ! -e \"$0.go\" ]; do sleep 0.05; done\nexec 7za \"$@\"\n");
    fs::permissions(folder.Path("7za"), fs::perms::owner_all);
    RunningProgram firstRun(CliProgram().string(), works.Copy(folder, target, {"--compress-fb2"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(folder.Path("7za.packing")) && !firstRun.Exited() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const CliRun secondRun = RunCli(works.Copy(folder, fs::path(folder.Path()) / "other", {}));
    EXPECT_EQ(secondRun.status, 1) << Describe(secondRun);
    EXPECT_EQ(secondRun.err, busy);
    EXPECT_EQ(RunCli(folder.Args({"count"})).status, 0);
    folder.Dir().Write("7za.go", "");
    const CliRun firstEnded = firstRun.Wait();
    EXPECT_EQ(firstEnded.status, 0) << Describe(firstEnded);
    EXPECT_EQ(FinalFiles(target).size(), 3u);
    EXPECT_FALSE(fs::exists(fs::path(folder.Path()) / "other"));
}

// A writer of another user of a shared program folder (here "nobody", through setpriv) ends
// at once while ours holds the lock, also when the lock file is ours and it may not write it.
TEST(CliSafety, AWriterOfAnotherUserEndsAtOnce) {
    if (::geteuid() != 0 || !FindOnPath("setpriv"))
        GTEST_SKIP() << "another user's run needs root and setpriv";
    const ProgramFolder folder;
    fs::permissions(folder.Path(), fs::perms::all);
    const auto asNobody = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all = {
            "--reuid=65534",   "--regid=65534",      "--clear-groups", "env", "-u",
            "XDG_RUNTIME_DIR", CliProgram().string()};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram("setpriv", all);
    };
    if (asNobody({"--version"}).status != 0)
        GTEST_SKIP() << "user 65534 cannot run " << CliProgram() << " here";
    const std::vector<std::string> exportArgs = folder.Args({"export", "--number", "1-3"});
    {
        const auto held = InstanceLock::TryAcquireWriter(folder.Dir().internal());
        ASSERT_TRUE(held.has_value());
        const CliRun run = asNobody(exportArgs);
        EXPECT_EQ(run.status, 1) << Describe(run);
        EXPECT_EQ(run.err, std::string(kWriterBusyText) + "\n" + folder.Path() + "\n");
        EXPECT_FALSE(fs::exists(folder.Path("pavrenta.filter.log")));
    }
    const CliRun free = asNobody(exportArgs);
    EXPECT_EQ(free.status, 0) << Describe(free);
    EXPECT_TRUE(fs::exists(folder.Path("pavrenta.filter.log")));
}

// A small file system mounted for the test, when the test runs as root.
class Mount {
  public:
    explicit Mount(const fs::path& at, const std::string& options) : m_at(at) {
        fs::create_directories(at);
        if (::geteuid() != 0) {
            m_skip = "not root, so no file system can be mounted";
            return;
        }
        const CliRun mounted = RunProgram("mount", {"-t", "tmpfs", "-o", options, "pf", at});
        if (mounted.status != 0) {
            m_skip = "mount failed: " + mounted.err;
            return;
        }
        m_mounted = true;
    }
    ~Mount() {
        if (m_mounted)
            RunProgram("umount", {m_at.string()});
    }
    const std::string& Skip() const { return m_skip; }

  private:
    fs::path m_at;
    std::string m_skip;
    bool m_mounted = false;
};

// A target that takes no file is told before the run, which does not start: status 1, as for
// a target that does not exist, no counts, and no work logged as a problem.
TEST(CliSafety, ATargetThatCannotBeWrittenIsToldBeforeTheRun) {
    const Works works(6, 100 * 1024);
    const ProgramFolder folder;
    const fs::path target = fs::path(folder.Path()) / "ro";
    Mount mount(target, "ro,size=1m");
    const bool mounted = mount.Skip().empty();
    if (!mounted && ::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder, and " << mount.Skip();
    if (!mounted)
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_exec);
    const CliRun run = RunCli(works.Copy(folder, target, {"--number", "1-8"}));
    if (!mounted)
        fs::permissions(target, fs::perms::owner_all);
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_EQ(run.out, "");
    const std::string told =
        "Директорията-цел не може да бъде записвана: " + target.string() + " (";
    EXPECT_TRUE(run.err.starts_with(told) && run.err.ends_with(")\n")) << run.err;
    if (mounted) {
        EXPECT_EQ(run.err, told + "Read-only file system)\n");
    }
    EXPECT_EQ(LogLines(folder), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(target));
}

// A copy that ends with problems says so in its exit status; the counts are still printed.
TEST(CliSafety, ACopyWithProblemsEndsWithStatusThree) {
    const Works works(6, 100 * 1024);
    {
        SCOPED_TRACE("a full disk");
        const ProgramFolder folder;
        const fs::path target = fs::path(folder.Path()) / "small";
        Mount mount(target, "size=256k");
        if (!mount.Skip().empty()) {
            std::printf("full disk case skipped: %s\n", mount.Skip().c_str());
            return;
        }
        const CliRun run = RunCli(works.Copy(folder, target, {}));
        EXPECT_EQ(run.status, 3) << Describe(run);
        const auto counts = Counts(run.out);
        EXPECT_EQ(counts.at("copied"), 2) << run.out;
        EXPECT_EQ(counts.at("problems"), 4) << run.out;
        // What did go in is whole, and no temporary fills the rest.
        const Files files = FinalFiles(target);
        EXPECT_EQ(files.size(), 2u);
        for (const auto& [name, text] : files)
            EXPECT_EQ(text, works.Content(std::stoi(name.substr(0, 5)))) << name;
        EXPECT_EQ(Temporaries(target), std::vector<std::string>{});
        EXPECT_EQ(LogLines(folder).size(), 4u);
    }
}

}  // namespace
}  // namespace pf::test
