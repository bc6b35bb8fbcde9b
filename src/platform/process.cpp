#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace pf {
namespace {

// The argument vector of exec: program, then the arguments, then a null; store keeps the
// texts it points into.
std::vector<char*> ArgumentVector(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  std::vector<std::string>& store) {
    store.clear();
    store.push_back(program);
    store.insert(store.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// flags: posix_spawn's attribute flags (POSIX_SPAWN_SETSID for a program of its own session).
Result<int> Spawn(const std::string& program, const std::vector<std::string>& arguments,
                  short flags) {
    std::vector<std::string> argvStore;
    const std::vector<char*> argv = ArgumentVector(program, arguments, argvStore);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = 0;
    // posix_spawnp looks the name up on PATH when it holds no "/", as a shell would, but parses
    // nothing: every argument reaches the program as it is. Between its fork and exec nothing
    // is allocated, so a lock that another thread held at the fork cannot stop the child.
    const int rc =
        ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return MakeError(ErrorNumber::FileNotFound, program + " (" + std::strerror(rc) + ")");
    }
    return static_cast<int>(pid);
}

// The child's side of StartProcess, between the fork and the exec: system calls only.
[[noreturn]] void ExecChild(const char* path, char* const argv[], bool ownGroup, pid_t parent,
                            int report) {
    if (ownGroup)
        ::setpgid(0, 0);
    // Ended with us, however we end: also by SIGKILL, or when a terminal's signal reaches our
    // group and not this one. The signal comes when the thread that forked ends, so a caller
    // starts its children from a thread that outlives them.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);  // we ended before the line above took effect
    int error = 0;
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) {
        error = errno;
    } else {
        if (null > 2)
            ::close(null);
        ::execve(path, argv, environ);
        error = errno;
    }
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

std::atomic<bool> g_withoutPidfd{false};

// A descriptor that becomes readable once the child has ended: its pidfd, or on kernels
// without one an eventfd that a thread blocked in waitid writes to. The thread leaves the child
// for the owner to reap (WNOWAIT). -1 when neither can be had.
int EndedDescriptor(int pid) {
#ifdef SYS_pidfd_open
    if (!g_withoutPidfd.load()) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0)
            return fd;
    }
#endif
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0)
        return -1;
    const int signal = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (signal < 0) {
        ::close(fd);
        return -1;
    }
    try {
        std::thread([pid, signal] {
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
                   errno == EINTR) {
            }
            const uint64_t one = 1;
            (void)!::write(signal, &one, sizeof one);
            ::close(signal);
        }).detach();
    } catch (const std::system_error&) {
        ::close(signal);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ChildProcess::ChildProcess(int pid, bool ownGroup)
    : m_pid(pid), m_fd(EndedDescriptor(pid)), m_ownGroup(ownGroup) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_ownGroup(other.m_ownGroup),
      m_exitCode(other.m_exitCode) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (m_pid > 0)
            Reap(true);
        Release();
        m_pid = std::exchange(other.m_pid, 0);
        m_fd = std::exchange(other.m_fd, -1);
        m_ownGroup = other.m_ownGroup;
        m_exitCode = other.m_exitCode;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0)
        Reap(true);
    Release();
}

void ChildProcess::Release() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// True when the program has ended and is reaped (or was never ours to reap).
bool ChildProcess::Reap(bool block) {
    if (m_pid <= 0)
        return true;
    int status = 0;
    pid_t r = 0;
    do {
        r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    if (r == m_pid)
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_pid = 0;
    Release();
    return true;
}

bool ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
    if (Reap(false))
        return true;
    std::vector<ChildProcess*> one{this};
    return WaitForAny(one, timeout).has_value();
}

std::optional<size_t> ChildProcess::WaitForAny(const std::vector<ChildProcess*>& children,
                                               std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    bool blind = false;  // a child without a descriptor: looked at now and then
    for (size_t i = 0; i < children.size(); ++i) {
        ChildProcess* child = children[i];
        if (!child || child->m_pid <= 0)
            continue;
        if (child->m_fd < 0) {
            blind = true;
            continue;
        }
        fds.push_back(pollfd{child->m_fd, POLLIN, 0});
        which.push_back(i);
    }
    for (;;) {
        if (blind) {
            for (size_t i = 0; i < children.size(); ++i) {
                ChildProcess* child = children[i];
                if (child && child->m_pid > 0 && child->m_fd < 0 && child->Reap(false))
                    return i;
            }
        }
        if (fds.empty() && !blind)
            return std::nullopt;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        int wait = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
        if (blind)
            wait = std::min(wait, 10);
        const int r = ::poll(fds.data(), fds.size(), wait);
        if (r < 0 && errno != EINTR)
            return std::nullopt;
        for (size_t k = 0; r > 0 && k < fds.size(); ++k) {
            if (fds[k].revents != 0 && children[which[k]]->Reap(true))
                return which[k];
        }
        if (r == 0 && !blind)
            return std::nullopt;
        if (blind && std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
    }
}

void ChildProcess::Terminate() {
    if (m_pid > 0)
        ::kill(m_ownGroup ? -m_pid : m_pid, SIGTERM);
}

void ChildProcess::Kill() {
    if (m_pid > 0)
        ::kill(m_ownGroup ? -m_pid : m_pid, SIGKILL);
}

void SetChildWaitWithoutPidfd(bool without) {
    g_withoutPidfd.store(without);
}

Result<ChildProcess> StartProcess(const std::string& program,
                                  const std::vector<std::string>& arguments, ProcessGroup group) {
    // Everything the child needs is made before the fork: after it, the child may only make
    // system calls (another thread may have held the allocator's lock at the fork).
    std::string path = program;
    if (program.find('/') == std::string::npos) {
        std::optional<std::string> found = FindOnPath(program);
        if (!found)
            return MakeError(ErrorNumber::FileNotFound,
                             program + " (" + std::strerror(ENOENT) + ")");
        path = std::move(*found);
    }
    std::vector<std::string> argvStore;
    const std::vector<char*> argv = ArgumentVector(program, arguments, argvStore);

    // The child reports a failed exec here; the pipe closes unread on a successful one.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return MakeError(ErrorNumber::FileNotFound, program + " (" + std::strerror(errno) + ")");
    const bool own = group == ProcessGroup::Own;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ExecChild(path.c_str(), argv.data(), own, parent, report[1]);
    }
    const int forkError = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return MakeError(ErrorNumber::FileNotFound,
                         program + " (" + std::strerror(forkError) + ")");
    }
    int execError = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof execError)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return MakeError(ErrorNumber::FileNotFound,
                         program + " (" + std::strerror(execError) + ")");
    }
    return ChildProcess(pid, own);
}

Status StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                     std::function<void(int exitStatus)> ended) {
    if (!FindOnPath(program) && program.find('/') == std::string::npos) {
        return MakeError(ErrorNumber::FileNotFound, program);
    }
    if (program.find('/') != std::string::npos && ::access(program.c_str(), X_OK) != 0) {
        return MakeError(ErrorNumber::FileNotFound, program);
    }
    // The program gets a session of its own, so a Ctrl+C or a closed terminal of ours does not
    // reach it; a waiter thread reaps it when it ends, so it never stays our zombie.
    auto pid = Spawn(program, arguments, POSIX_SPAWN_SETSID);
    if (!pid)
        return MakeError(ErrorNumber::FileNotFound, program);
    try {
        std::thread([child = static_cast<pid_t>(*pid), ended = std::move(ended)] {
            int status = 0;
            int got = 0;
            while ((got = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
            }
            if (ended && got == child)
                ended(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the program runs all the same; init reaps it once we end.
    }
    return Success();
}

size_t ProcessorCount() {
    // The affinity mask, not the machine: under taskset or a container's cpuset the process
    // runs on fewer. A machine of more processors than a cpu_set_t holds needs a larger set.
    for (size_t processors = CPU_SETSIZE; processors <= (size_t{1} << 16); processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (set == nullptr)
            break;
        const size_t bytes = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(bytes, set);
        const int got = ::sched_getaffinity(0, bytes, set);
        const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (count > 0)
            return static_cast<size_t>(count);
        if (got == 0 || errno != EINVAL)
            break;
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<size_t>(online) : 1;
}

uint64_t ProcessStartTime(int pid) {
    // /proc/<pid>/stat: field 22 after the command name, which is in parentheses and may hold
    // spaces itself.
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (f == nullptr)
        return 0;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const std::string_view stat(buf, n);
    const size_t close = stat.rfind(')');
    if (close == std::string_view::npos)
        return 0;
    size_t pos = close + 1;
    for (int field = 3; field <= 22; ++field) {
        pos = stat.find_first_not_of(' ', pos);
        if (pos == std::string_view::npos)
            return 0;
        const size_t end = std::min(stat.find(' ', pos), stat.size());
        if (field == 22) {
            uint64_t value = 0;
            std::from_chars(stat.data() + pos, stat.data() + end, value);
            return value;
        }
        pos = end;
    }
    return 0;
}

uint64_t OwnStartTime() {
    // Keyed by the id, so a forked child reads its own.
    static std::atomic<int> cachedPid{0};
    static std::atomic<uint64_t> cached{0};
    const int pid = static_cast<int>(::getpid());
    if (cachedPid.load(std::memory_order_acquire) == pid)
        return cached.load(std::memory_order_relaxed);
    const uint64_t start = ProcessStartTime(pid);
    cached.store(start, std::memory_order_relaxed);
    cachedPid.store(pid, std::memory_order_release);
    return start;
}

bool ProcessAlive(int pid, uint64_t startTime) {
    if (pid <= 0)
        return false;
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    if (startTime == 0)
        return true;
    const uint64_t now = ProcessStartTime(pid);
    return now == 0 || now == startTime;
}

std::optional<std::string> FindOnPath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0)
            return name;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    const std::string_view dirs(path);
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string_view::npos)
            end = dirs.size();
        const std::string_view dir = dirs.substr(start, end - start);
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate.push_back('/');
        candidate.append(name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace pf
