#include "platform/instance_lock.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/paths.h"
#include "support/environment.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The instance lock taken, or nothing (held by another copy, or refused: the test says which
// it expects).
std::optional<InstanceLock> Take(const test::TempDir& folder) {
    Result<std::optional<InstanceLock>> lock = InstanceLock::TryAcquire(folder.internal());
    EXPECT_TRUE(lock.ok()) << lock.error().description;
    return lock ? std::move(*lock) : std::nullopt;
}

TEST(InstanceLock, SecondHolderOfTheSameFolderIsRefusedUntilTheFirstLetsGo) {
    test::TempDir folder;
    auto first = Take(folder);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(Take(folder).has_value());

    test::TempDir other;
    EXPECT_TRUE(Take(other).has_value()) << "a copy in another program folder is another program";

    first.reset();
    EXPECT_TRUE(Take(folder).has_value());
}

TEST(InstanceLock, KilledHolderLeavesNoStuckLock) {
    test::TempDir folder;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = InstanceLock::TryAcquire(folder.internal());
        const char c = lock && *lock ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_FALSE(Take(folder).has_value());
    EXPECT_EQ(InstanceLock::Holder(folder.internal()), child) << "the holder names itself";

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(Take(folder).has_value());
    EXPECT_EQ(InstanceLock::Holder(folder.internal()), ::getpid()) << "taken over";
}

// Where the lock lies: the runtime folder when it is the user's, else a private folder of the
// user's in the temporary folder; a lock file left there by a copy that ended is taken over.
TEST(InstanceLock, LiesInTheRuntimeFolderElseInAPrivateFolderOfTheUsersAndIsTakenOverWhenStale) {
    test::TempDir runtime, temporary, folder;
    const std::string own =
        (temporary.path() / ("pavrenta.filter-" + std::to_string(::geteuid()))).string();
    const struct {
        const char* name;
        std::optional<std::string> runtimeFolder;
        std::string expectedFolder;
    } cases[] = {
        {"XDG_RUNTIME_DIR", runtime.path().string(), runtime.path().string()},
        {"no XDG_RUNTIME_DIR", std::nullopt, own},
        {"a relative XDG_RUNTIME_DIR", "run", own},
        {"an XDG_RUNTIME_DIR that is not there", runtime.path().string() + "/gone", own},
    };
    const test::EnvironmentValue tmp("TMPDIR", temporary.path().string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::EnvironmentValue xdg("XDG_RUNTIME_DIR", c.runtimeFolder);
        const Result<std::string> path = InstanceLock::LockFilePath(folder.internal());
        ASSERT_TRUE(path.ok()) << path.error().description;
        EXPECT_EQ(std::filesystem::path(*path).parent_path().string(), c.expectedFolder);
        // A file a copy left when it ended, with its process id: no one holds it.
        {
            const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            const std::string ended = std::to_string(test::EndedProcessId()) + "\n";
            ASSERT_EQ(::write(fd, ended.data(), ended.size()), ssize_t(ended.size()));
            ::close(fd);
        }
        auto lock = Take(folder);
        ASSERT_TRUE(lock.has_value());
        EXPECT_EQ(InstanceLock::Holder(folder.internal()), ::getpid());
    }
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

// A lock that is not the user's own never passes for a running copy: the attempt fails with
// the reason and the path, so that the start can say why it does not go on.
TEST(InstanceLock, ALockFolderOrFileThatIsNotTheUsersIsRefusedWithItsPath) {
    test::TempDir temporary, runtime, elsewhere, folder;
    const test::EnvironmentValue tmp("TMPDIR", temporary.path().string());
    const std::string own =
        (temporary.path() / ("pavrenta.filter-" + std::to_string(::geteuid()))).string();
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        bool needsRoot;
        std::function<void()> plant;
        bool inRuntimeFolder;
        std::string refused;  // the path the reason names; empty: taken
    } cases[] = {
        {"the private folder is a link to a folder of ours", false,
         [&] { std::filesystem::create_directory_symlink(elsewhere.path(), own); }, false, own},
        {"the private folder is a file", false, [&] { WriteFile(own, ""); }, false, own},
        {"the private folder is another user's", true,
         [&] {
             std::filesystem::create_directory(own);
             ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
             ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
         },
         false, own},
        {"ours, but opened to all by hand: made private and used", false,
         [&] {
             std::filesystem::create_directory(own);
             ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
         },
         false, ""},
        {"the lock file is a link", false,
         [&] {
             std::filesystem::create_symlink(elsewhere.path() / "planted",
                                             *InstanceLock::LockFilePath(folder.internal()));
         },
         true, "lock"},
        {"the lock file is another user's", true,
         [&] {
             const std::string path = *InstanceLock::LockFilePath(folder.internal());
             WriteFile(path, "1\n");
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         },
         true, "lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root)
            continue;
        std::filesystem::remove_all(own);
        std::filesystem::remove_all(runtime.path());
        std::filesystem::create_directory(runtime.path());
        const test::EnvironmentValue xdg(
            "XDG_RUNTIME_DIR",
            c.inRuntimeFolder ? std::optional<std::string>(runtime.path().string()) : std::nullopt);
        c.plant();
        const Result<std::optional<InstanceLock>> lock =
            InstanceLock::TryAcquire(folder.internal());
        if (c.refused.empty()) {
            ASSERT_TRUE(lock.ok()) << lock.error().description;
            EXPECT_TRUE(lock->has_value());
            struct stat st {};
            ASSERT_EQ(::stat(own.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            continue;
        }
        ASSERT_FALSE(lock.ok()) << "the attempt passes for a running copy or takes the lock";
        const std::string& reason = lock.error().description;
        EXPECT_NE(reason.find(kForeignLockText), std::string::npos) << reason;
        const std::string named =
            c.refused == "lock" ? *InstanceLock::LockFilePath(folder.internal()) : c.refused;
        EXPECT_NE(reason.find(named), std::string::npos) << reason;
        EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "planted"))
            << "a file was made through the link";
    }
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
    auto instance = Take(folder);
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
