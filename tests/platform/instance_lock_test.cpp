#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace pf {
namespace {

TEST(InstanceLock, SecondHolderOfTheSameFolderIsRefusedUntilTheFirstLetsGo) {
    test::TempDir folder;
    auto first = InstanceLock::TryAcquire(folder.internal());
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(InstanceLock::TryAcquire(folder.internal()).has_value());

    test::TempDir other;
    EXPECT_TRUE(InstanceLock::TryAcquire(other.internal()).has_value())
        << "a copy in another program folder is another program";

    first.reset();
    EXPECT_TRUE(InstanceLock::TryAcquire(folder.internal()).has_value());
}

TEST(InstanceLock, KilledHolderLeavesNoStuckLock) {
    test::TempDir folder;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = InstanceLock::TryAcquire(folder.internal());
        const char c = lock ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_FALSE(InstanceLock::TryAcquire(folder.internal()).has_value());

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(InstanceLock::TryAcquire(folder.internal()).has_value());
}

TEST(InstanceLock, WritersOfOneFolderTakeTurnsBesideTheInstanceLock) {
    test::TempDir folder, other;
    auto writer = InstanceLock::TryAcquireWriter(folder.internal());
    ASSERT_TRUE(writer.has_value());
    EXPECT_TRUE(folder.Exists(std::string(kWriterLockName)));
    EXPECT_FALSE(InstanceLock::TryAcquireWriter(folder.internal()).has_value());
    EXPECT_FALSE(InstanceLock::TryAcquireWriter(folder.internal() + "\\.").has_value())
        << "another spelling of the folder";
    EXPECT_TRUE(InstanceLock::TryAcquireWriter(other.internal()).has_value());
    // The desktop program's own lock is another one: an open window does not stop a writer.
    auto instance = InstanceLock::TryAcquire(folder.internal());
    EXPECT_TRUE(instance.has_value());
    writer.reset();
    EXPECT_TRUE(InstanceLock::TryAcquireWriter(folder.internal()).has_value());
}

}  // namespace
}  // namespace pf
