#include "e2e/cli_runner.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "base/text.h"

extern char** environ;

namespace pf::test {
namespace {

std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

int ExitStatus(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

}  // namespace

std::filesystem::path CliProgram() {
    const char* bin = std::getenv("PF_BIN_DIR");
    if (bin == nullptr)
        throw std::runtime_error("PF_BIN_DIR is not set; run the tests through ctest");
    return std::filesystem::path(bin) / "pavrenta.filter-cli";
}

CliRun RunCli(const std::vector<std::string>& args) {
    return RunProgram(CliProgram().string(), args);
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               bool ownGroup) {
    const std::string outPath = (m_streams.path() / "out").string();
    const std::string errPath = (m_streams.path() / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<char*> argv = Argv(program, args);
    const int started =
        posix_spawnp(&m_pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        throw std::runtime_error("cannot start " + program);
}

RunningProgram::~RunningProgram() {
    if (m_pid > 0 && !m_waitStatus) {
        kill(m_pid, SIGKILL);
        Wait();
    }
}

void RunningProgram::Signal(int signal) const {
    kill(m_pid, signal);
}

void RunningProgram::SignalGroup(int signal) const {
    killpg(m_pid, signal);
}

bool RunningProgram::Exited() {
    if (m_waitStatus)
        return true;
    int waitStatus = 0;
    if (waitpid(m_pid, &waitStatus, WNOHANG) != m_pid)
        return false;
    m_waitStatus = waitStatus;
    return true;
}

CliRun RunningProgram::Wait() {
    int waitStatus = m_waitStatus.value_or(0);
    if (!m_waitStatus) {
        while (waitpid(m_pid, &waitStatus, 0) < 0 && errno == EINTR) {
        }
    }
    m_waitStatus.reset();
    m_pid = 0;
    return CliRun{ExitStatus(waitStatus), m_streams.Read("out"), m_streams.Read("err")};
}

CliRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
    return RunningProgram(program, args).Wait();
}

CliRun RunCliOnTerminal(const std::vector<std::string>& args) {
    const std::string program = CliProgram().string();
    std::vector<char*> argv = Argv(program, args);
    termios raw{};
    cfmakeraw(&raw);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
    if (pid < 0)
        throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    CliRun run;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0)
            run.out.append(buffer, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // EIO once the program has closed the terminal
    }
    close(master);
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    run.status = ExitStatus(waitStatus);
    return run;
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::string_view piece : Split(text, '\n'))
        lines.emplace_back(piece);
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

std::string Describe(const CliRun& run) {
    return "status " + std::to_string(run.status) + "\nout:\n" + run.out + "\nerr:\n" + run.err;
}

}  // namespace pf::test
