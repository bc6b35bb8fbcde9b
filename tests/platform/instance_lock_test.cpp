#include "platform/instance_lock.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/paths.h"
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

// Another user, as a forked child that takes the unprivileged "nobody" ids and then answers
// the parent's requests for the writer lock: 't' takes it (and keeps it), 'r' lets it go, 'p'
// only asks for an answer. Each answer is 'y' or 'n'.
class OtherUser {
  public:
    static constexpr uid_t kId = 65534;

    explicit OtherUser(const std::string& folder) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            const bool dropped = ::setgroups(0, nullptr) == 0 && ::setresgid(kId, kId, kId) == 0 &&
                                 ::setresuid(kId, kId, kId) == 0;
            char answer = dropped ? 'u' : 's';
            (void)!::write(up[1], &answer, 1);
            // A request that never returns (an open that waits) ends the child: Alive() says so.
            ::alarm(30);
            std::optional<InstanceLock> held;
            char request = 0;
            while (dropped && ::read(down[0], &request, 1) == 1) {
                if (request == 't')
                    held = InstanceLock::TryAcquireWriter(folder);
                else if (request == 'r')
                    held.reset();
                answer = request == 'p' || held ? 'y' : 'n';
                (void)!::write(up[1], &answer, 1);
            }
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        m_down = down[1];
        m_up = up[0];
        char answer = 0;
        m_started = m_pid > 0 && ::read(m_up, &answer, 1) == 1 && answer == 'u';
    }
    ~OtherUser() {
        if (m_down >= 0)
            ::close(m_down);
        if (m_up >= 0)
            ::close(m_up);
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    // False where the machine does not let us take another user's ids.
    bool Started() const { return m_started; }
    // True when the other user holds the writer lock after the request.
    bool Take() { return Ask('t'); }
    void Release() { (void)Ask('r'); }
    // True while the other user still answers.
    bool Alive() { return Ask('p'); }

  private:
    bool Ask(char request) {
        char answer = 0;
        return ::write(m_down, &request, 1) == 1 && ::read(m_up, &answer, 1) == 1 && answer == 'y';
    }
    pid_t m_pid = -1;
    int m_down = -1, m_up = -1;
    bool m_started = false;
};

// Two users of one program folder meet on its writer lock, whoever made the lock file and
// whether or not the second may write it: the second never writes beside the first.
TEST(InstanceLock, WritersOfTwoUsersOfOneFolderTakeTurns) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's writer needs root to take that user's ids";
    const struct {
        const char* name;
        mode_t folderMode;
        gid_t group;          // the folder's group
        bool otherMakesFile;  // the other user's writer comes first and makes the lock file
        mode_t fileMode;      // the lock file's mode, under the umask 077
    } cases[] = {
        {"a folder the other user may only read", 0755, 0, false, 0644},
        {"a folder of the other user's group", 02775, OtherUser::kId, false, 0664},
        {"a folder everyone may write, the lock made by the other user", 01777, 0, true, 0664},
    };
    {
        test::TempDir probe;
        if (!OtherUser(probe.internal()).Started())
            GTEST_SKIP() << "the machine does not let a process take the ids of user 65534";
    }
    const mode_t umaskBefore = ::umask(077);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        ASSERT_EQ(::chown(folder.path().c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod(folder.path().c_str(), c.folderMode), 0);
        const std::string lockFile = (folder.path() / std::string(kWriterLockName)).string();
        OtherUser other(folder.internal());
        ASSERT_TRUE(other.Started());
        if (c.otherMakesFile) {
            ASSERT_TRUE(other.Take());
            EXPECT_FALSE(InstanceLock::TryAcquireWriter(folder.internal()).has_value());
            other.Release();
        }
        {
            auto mine = InstanceLock::TryAcquireWriter(folder.internal());
            ASSERT_TRUE(mine.has_value());
            struct stat st {};
            ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.fileMode);
            EXPECT_FALSE(other.Take()) << "the other user writes beside us";
        }
        EXPECT_TRUE(other.Take()) << "the other user cannot lock a free folder";
        EXPECT_FALSE(InstanceLock::TryAcquireWriter(folder.internal()).has_value());
        other.Release();
        EXPECT_TRUE(InstanceLock::TryAcquireWriter(folder.internal()).has_value());
    }
    ::umask(umaskBefore);
}

// A named pipe planted as the lock file, which the other user may only read: taking the lock
// must not wait for a writer of the pipe, and the two users still never write side by side.
TEST(InstanceLock, APipeInPlaceOfTheLockFileMakesNoWriterWait) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's writer needs root to take that user's ids";
    test::TempDir folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string lockFile = (folder.path() / std::string(kWriterLockName)).string();
    ASSERT_EQ(::mkfifo(lockFile.c_str(), 0644), 0);
    // A child that the wait ended is told by its silence, not by a SIGPIPE to the test.
    ::signal(SIGPIPE, SIG_IGN);
    OtherUser other(folder.internal());
    if (!other.Started())
        GTEST_SKIP() << "the machine does not let a process take the ids of user 65534";
    auto mine = InstanceLock::TryAcquireWriter(folder.internal());
    ASSERT_TRUE(mine.has_value());
    EXPECT_FALSE(other.Take()) << "the other user writes beside us";
    EXPECT_TRUE(other.Alive()) << "the other user's writer waits in the open of the pipe";
    mine.reset();
    (void)other.Take();
    EXPECT_TRUE(other.Alive()) << "the other user's writer waits in the open of the pipe";
}

}  // namespace
}  // namespace pf
