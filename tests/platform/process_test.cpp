#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace
}  // namespace pf
