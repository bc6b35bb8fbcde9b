/*
 * Runs real system programs as children and checks waiting, terminating and the exit code; every
 * wait has a limit, so a child that hangs fails its test instead of blocking the run.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>

namespace pf {
namespace {

using std::chrono::seconds;

TEST(ChildProcess, TerminateEndsARunningProgramAndTheWaitReapsIt) {
    auto child = StartProcess("sleep", {"30"});
    ASSERT_TRUE(child.ok());
    EXPECT_FALSE(child->WaitFor(std::chrono::milliseconds(50))) << "sleep ended on its own";
    child->Terminate();
    // Ten seconds is less than the 30 that sleep runs, so a wait that succeeds shows Terminate
    // worked.
    ASSERT_TRUE(child->WaitFor(seconds(10)));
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
        ASSERT_TRUE(child->WaitFor(seconds(10)));
        EXPECT_EQ(child->ExitCode(), c.code);
    }
}

}  // namespace
}  // namespace pf
