#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace pf {
namespace {

// The fields of /proc/<pid>/stat that matter here; nullopt once the process is gone.
struct ProcStat {
    long pid = 0;
    char state = '?';
    long session = 0;
};

std::optional<ProcStat> ParseStat(const std::string& text) {
    // The command name stands in parentheses and may hold spaces: the fields resume after ")".
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    ProcStat stat;
    std::istringstream head(text.substr(0, close));
    head >> stat.pid;
    std::istringstream rest(text.substr(close + 1));
    long parent = 0;
    long group = 0;
    rest >> stat.state >> parent >> group >> stat.session;
    if (!rest)
        return std::nullopt;
    return stat;
}

std::optional<ProcStat> StatOf(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return ParseStat(text.str());
}

TEST(StartDetached, ProgramRunsInASessionOfItsOwnAndLeavesNoZombie) {
    test::TempDir folder;
    const std::string report = (folder.path() / "stat").string();
    // The shell writes its own stat line (pid and session) and ends at once.
    const std::string script = "cat /proc/$$/stat > \"$1.part\" && mv \"$1.part\" \"$1\"";
    ASSERT_TRUE(StartDetached("sh", {"-c", script, "sh", report}));

    for (int i = 0; i < 1000 && !folder.Exists("stat"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(folder.Exists("stat")) << "the detached program did not run";
    const std::optional<ProcStat> child = ParseStat(folder.Read("stat"));
    ASSERT_TRUE(child.has_value()) << folder.Read("stat");
    EXPECT_NE(child->pid, static_cast<long>(::getpid()));
    EXPECT_EQ(child->session, child->pid) << "the program leads a session of its own";

    // Once it has ended it is reaped: no entry, not even a zombie one, stays behind.
    std::optional<ProcStat> left = StatOf(child->pid);
    for (int i = 0; i < 1000 && left; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = StatOf(child->pid);
    }
    EXPECT_FALSE(left.has_value()) << "state " << left->state;
}

TEST(StartDetached, ProgramThatCannotStartIsAFileNotFoundError) {
    test::TempDir folder;
    folder.Write("not-a-program", "plain text\n");
    const struct {
        const char* what;
        std::string program;
    } cases[] = {
        {"a name on no PATH folder", "pf-no-such-reader-example"},
        {"a missing path", (folder.path() / "missing" / "reader").string()},
        {"a file that may not run", (folder.path() / "not-a-program").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Status started = StartDetached(c.program, {"book.fb2"});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), MakeError(ErrorNumber::FileNotFound, c.program));
    }
}

TEST(ChildProcess, TerminateEndsARunningProgramAndTheWaitReapsIt) {
    auto child = StartProcess("sleep", {"30"});
    ASSERT_TRUE(child.ok());
    EXPECT_FALSE(child->WaitFor(std::chrono::milliseconds(50))) << "sleep ended on its own";
    child->Terminate();
    ASSERT_TRUE(child->WaitFor(std::chrono::seconds(10)));
    EXPECT_EQ(child->ExitCode(), -1) << "ended by the signal, not by an exit";
    EXPECT_FALSE(child->Running());
    child->Terminate();  // an ended child is left alone
}

TEST(ChildProcess, AProgramThatEndsGivesItsExitCode) {
    const struct {
        const char* program;
        int code;
    } cases[] = {{"true", 0}, {"false", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto child = StartProcess(c.program, {});
        ASSERT_TRUE(child.ok());
        ASSERT_TRUE(child->WaitFor(std::chrono::seconds(10)));
        EXPECT_EQ(child->ExitCode(), c.code);
    }
}

// Voluntary context switches of the calling thread: a wait that polled would make one for
// every nap.
long SwitchesOfThisThread() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// The wait sleeps in the kernel, on a pidfd or, on kernels without one, on what a waiter
// thread signals: a program that ends, one that outlasts the wait, one killed.
TEST(ChildProcess, AWaitSleepsUntilTheEndOrTheTimeWithoutPolling) {
    for (const bool withoutPidfd : {false, true}) {
        SCOPED_TRACE(withoutPidfd ? "waiter thread" : "pidfd");
        SetChildWaitWithoutPidfd(withoutPidfd);

        auto ends = StartProcess("sh", {"-c", "sleep 0.2; exit 3"});
        ASSERT_TRUE(ends.ok());
        long before = SwitchesOfThisThread();
        ASSERT_TRUE(ends->WaitFor(std::chrono::seconds(30)));
        EXPECT_LE(SwitchesOfThisThread() - before, 5);
        EXPECT_EQ(ends->ExitCode(), 3);

        auto outlasts = StartProcess("sleep", {"30"});
        ASSERT_TRUE(outlasts.ok());
        before = SwitchesOfThisThread();
        EXPECT_FALSE(outlasts->WaitFor(std::chrono::milliseconds(300)));
        EXPECT_LE(SwitchesOfThisThread() - before, 5);
        EXPECT_TRUE(outlasts->Running());

        outlasts->Kill();
        ASSERT_TRUE(outlasts->WaitFor(std::chrono::seconds(30)));
        EXPECT_EQ(outlasts->ExitCode(), -1) << "ended by the signal, not by an exit";
        SetChildWaitWithoutPidfd(false);
    }
}

TEST(ChildProcess, WaitForAnyGivesTheOneThatEndedFirst) {
    for (const bool withoutPidfd : {false, true}) {
        SCOPED_TRACE(withoutPidfd ? "waiter thread" : "pidfd");
        SetChildWaitWithoutPidfd(withoutPidfd);
        auto slow = StartProcess("sleep", {"30"});
        auto quick = StartProcess("sh", {"-c", "sleep 0.1; exit 4"});
        ASSERT_TRUE(slow.ok() && quick.ok());
        ChildProcess none;
        const std::vector<ChildProcess*> children{&*slow, &none, &*quick};
        EXPECT_EQ(ChildProcess::WaitForAny(children, std::chrono::seconds(30)), size_t{2});
        EXPECT_EQ(quick->ExitCode(), 4);
        EXPECT_EQ(ChildProcess::WaitForAny(children, std::chrono::milliseconds(50)), std::nullopt);
        slow->Kill();
        EXPECT_EQ(ChildProcess::WaitForAny(children, std::chrono::seconds(30)), size_t{0});
        EXPECT_EQ(ChildProcess::WaitForAny(children, std::chrono::seconds(30)), std::nullopt)
            << "none runs";
        SetChildWaitWithoutPidfd(false);
    }
}

// A program of its own process group is killed with what it started; ours goes on.
TEST(ChildProcess, KillEndsTheWholeGroupOfAProgramOfItsOwn) {
    test::TempDir folder;
    const std::string pidFile = (folder.path() / "pid").string();
    auto child = StartProcess("sh", {"-c", "sleep 30 & echo $! > \"$1\"; wait", "sh", pidFile},
                              ProcessGroup::Own);
    ASSERT_TRUE(child.ok());
    for (int i = 0; i < 1000 && folder.Read("pid").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long grandchild = std::atol(folder.Read("pid").c_str());
    ASSERT_GT(grandchild, 0);
    child->Kill();
    ASSERT_TRUE(child->WaitFor(std::chrono::seconds(30)));
    // The grandchild is init's now; it is gone once killed and reaped there.
    std::optional<ProcStat> stat = StatOf(grandchild);
    for (int i = 0; i < 1000 && stat && stat->state != 'Z'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stat = StatOf(grandchild);
    }
    EXPECT_TRUE(!stat || stat->state == 'Z') << "the program's own child still runs";
}

// A started program never outlives us, whatever its process group and however we end: a
// child of the test starts it and is killed (or ends), and the program goes with it.
TEST(ChildProcess, AProgramEndsWithTheProcessThatStartedIt) {
    const struct {
        const char* name;
        ProcessGroup group;
        bool killed;
    } cases[] = {
        {"its own group, we are killed", ProcessGroup::Own, true},
        {"our group, we are killed", ProcessGroup::Shared, true},
        {"its own group, we end", ProcessGroup::Own, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const std::string pidFile = (folder.path() / "pid").string();
        const pid_t starter = ::fork();
        ASSERT_GE(starter, 0);
        if (starter == 0) {
            auto child = StartProcess(
                "sh",
                {"-c", "echo $$ > \"$1.part\" && mv \"$1.part\" \"$1\" && exec sleep 30", "sh",
                 pidFile},
                c.group);
            for (int i = 0; i < 1000 && child && !folder.Exists("pid"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (c.killed)
                ::pause();
            std::_Exit(0);  // without the destructor's wait
        }
        for (int i = 0; i < 1000 && folder.Read("pid").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const long pid = std::atol(folder.Read("pid").c_str());
        ASSERT_GT(pid, 0);
        if (c.killed)
            ::kill(starter, SIGKILL);
        int status = 0;
        ::waitpid(starter, &status, 0);
        std::optional<ProcStat> stat = StatOf(pid);
        for (int i = 0; i < 500 && stat && stat->state != 'Z'; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stat = StatOf(pid);
        }
        EXPECT_TRUE(!stat || stat->state == 'Z') << "the program outlived the one that started it";
    }
}

}  // namespace
}  // namespace pf
