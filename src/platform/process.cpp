#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace pf {
namespace {

// flags: posix_spawn's attribute flags (POSIX_SPAWN_SETSID for a program of its own session).
Result<int> Spawn(const std::string& program, const std::vector<std::string>& arguments,
                  short flags) {
    std::vector<std::string> argvStore;
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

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

}  // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (m_pid > 0)
            WaitFor(std::chrono::hours(24 * 365));
        m_pid = other.m_pid;
        m_exitCode = other.m_exitCode;
        other.m_pid = 0;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
    if (m_pid <= 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_pid = 0;
            return true;
        }
        if (r < 0 && errno != EINTR) {
            m_pid = 0;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ChildProcess::Terminate() {
    if (m_pid > 0)
        ::kill(m_pid, SIGTERM);
}

Result<ChildProcess> StartProcess(const std::string& program,
                                  const std::vector<std::string>& arguments) {
    auto pid = Spawn(program, arguments, 0);
    if (!pid)
        return pid.error();
    return ChildProcess(*pid);
}

Status StartDetached(const std::string& program, const std::vector<std::string>& arguments) {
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
        std::thread([child = static_cast<pid_t>(*pid)] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the program runs all the same; init reaps it once we end.
    }
    return Success();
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
