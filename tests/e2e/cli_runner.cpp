/*
 * Starts the command-line program, or another one, as a child process, and looks through /proc for
 * processes left running. A RunningProgram sends the child's output streams to files in its own
 * temporary directory, and Wait reads them back once the child has ended. Exited and Wait share
 * the stored wait status, since a child can be reaped just once. RunCliOnTerminal instead gives
 * the child a pseudo-terminal and reads from it directly. The process searches go through
 * Processes, and StillRunning later checks their results again by pid and start time.
 */
#include "e2e/cli_runner.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/text.h"
#include "platform/process.h"

extern char** environ;

namespace pf::test {
namespace {

// The pointers lead into `program` and `args`, so both must outlive the returned vector. The null
// pointer at the end is what exec and posix_spawn stop at.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// A child ended by a signal has no exit code and gives -1, which no real exit code (0 to 255)
// equals.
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

// With a positive descriptorLimit the child is started by fork and exec, otherwise by
// posix_spawnp. Output goes to files rather than pipes, so a child that writes a lot never blocks
// waiting for a reader. The paths and argv are built before the fork, so the child need not
// allocate.
RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               bool ownGroup, int descriptorLimit) {
    const std::string outPath = (m_streams.path() / "out").string();
    const std::string errPath = (m_streams.path() / "err").string();
    std::vector<char*> argv = Argv(program, args);
    if (descriptorLimit > 0) {
        // posix_spawn sets no limit: a fork that sets it before the exec, with system calls only.
        const std::string path = program.find('/') == std::string::npos
                                     ? FindOnPath(program).value_or(program)
                                     : program;
        m_pid = fork();
        if (m_pid < 0)
            throw std::runtime_error("cannot start " + program);
        if (m_pid == 0) {
            if (ownGroup)
                setpgid(0, 0);
            // Exec keeps ignored signals ignored, so the stop signals are reset in case the test
            // process was started with them ignored.
            for (int signal : {SIGINT, SIGTERM, SIGHUP})
                ::signal(signal, SIG_DFL);
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT, 0600);
            if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
                dup2(err, 2) < 0)
                _exit(127);
            // A descriptor numbered 0 to 2 is now one of the standard streams and must stay open.
            for (int fd : {in, out, err}) {
                if (fd > 2)
                    close(fd);
            }
            // The limit comes after the opens and dup2 calls, which a small one would make fail.
            // Soft and hard limit are equal, so an unprivileged program cannot raise it again.
            const rlimit limit{static_cast<rlim_t>(descriptorLimit),
                               static_cast<rlim_t>(descriptorLimit)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(127);
            execve(path.c_str(), argv.data(), environ);
            // Reached only when exec fails. _exit skips the exit handlers and stream buffers
            // copied from the test process. The parent sees this failure as exit status 127, not
            // as an exception.
            _exit(127);
        }
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGDEF;
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stopSignals, signal);
    posix_spawnattr_setsigdefault(&attributes, &stopSignals);
    if (ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group whose id is the child's own pid, which is why SignalGroup can
        // pass m_pid to killpg.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    const int started =
        posix_spawnp(&m_pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number directly, so the result is compared with 0 and errno
    // is not consulted.
    if (started != 0)
        throw std::runtime_error("cannot start " + program);
}

// Kills and reaps a child nobody waited for, so that a test that ends early leaves neither a
// process nor a zombie. A child already reaped by Exited is skipped, because its pid may belong to
// another process by then.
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

// Does not block. A successful waitpid reaps the child, so its status is kept for Wait, which
// could not obtain it a second time.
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
    // With the pid at 0 the destructor has nothing left to kill.
    m_waitStatus.reset();
    m_pid = 0;
    return CliRun{ExitStatus(waitStatus), m_streams.Read("out"), m_streams.Read("err")};
}

CliRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
    return RunningProgram(program, args).Wait();
}

// Both output streams of the child arrive mixed in `out`, and `err` stays empty.
CliRun RunCliOnTerminal(const std::vector<std::string>& args) {
    const std::string program = CliProgram().string();
    std::vector<char*> argv = Argv(program, args);
    termios raw{};
    // Raw mode turns off output processing, so "\n" arrives as written and not as "\r\n".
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
    // Reading comes before waiting: a child that filled the terminal's buffer would block in its
    // write and never exit.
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

namespace {

// A file of /proc/<pid>, read with plain system calls: one of a process that ends meanwhile
// gives an error, which is "".
std::string ProcFile(pid_t pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    // A read error discards what was read before it, so callers never parse half a file.
    return n < 0 ? "" : text;
}

// The process's state letter, parent and start time from /proc/<pid>/stat; false once gone.
bool ReadStat(pid_t pid, char& state, pid_t& parent, unsigned long long& startTime) {
    const std::string text = ProcFile(pid, "stat");
    // The command name stands in parentheses and may hold spaces: the fields resume after ")".
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(text.substr(close + 1));
    rest >> state >> parent;
    std::string skipped;
    // State and parent are fields 3 and 4; skipping fields 5 to 21 leaves the stream at field 22,
    // the start time.
    for (int field = 5; field < 22; ++field)
        rest >> skipped;
    rest >> startTime;
    // False also when the text ended early or a number did not parse.
    return static_cast<bool>(rest);
}

// The arguments in /proc are separated by NUL bytes. With spaces instead, a search text can span
// several arguments, such as an option and its value.
std::string CommandLine(pid_t pid) {
    std::string text = ProcFile(pid, "cmdline");
    for (char& c : text) {
        if (c == '\0')
            c = ' ';
    }
    return text;
}

// Every running process for which `wanted` is true.
template <typename Wanted>
std::vector<SeenProcess> Processes(const Wanted& wanted) {
    std::vector<SeenProcess> found;
    std::error_code ec;
    // With the error code, a /proc that cannot be opened gives an empty result instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        char state = '?';
        pid_t parent = 0;
        SeenProcess process{pid, 0, {}};
        // Leaves out the test process itself, processes that ended since the listing, and zombies
        // or dead ones, which no longer run.
        if (pid == getpid() || !ReadStat(pid, state, parent, process.startTime) || state == 'Z' ||
            state == 'X')
            continue;
        process.command = CommandLine(pid);
        if (wanted(process, parent))
            found.push_back(std::move(process));
    }
    return found;
}

}  // namespace

void PrintTo(const SeenProcess& process, std::ostream* os) {
    *os << process.pid << " (" << process.command << ")";
}

std::vector<SeenProcess> ProcessesNaming(const std::string& text) {
    return Processes([&](const SeenProcess& process, pid_t) {
        return process.command.find(text) != std::string::npos;
    });
}

std::vector<SeenProcess> ChildrenOf(pid_t parent) {
    return Processes([&](const SeenProcess&, pid_t itsParent) { return itsParent == parent; });
}

// Looks again about every 20 ms until all have ended or the time is up, and returns those left.
// With withinMs 0 it looks once.
std::vector<SeenProcess> StillRunning(const std::vector<SeenProcess>& seen, int withinMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(withinMs);
    for (;;) {
        std::vector<SeenProcess> running;
        for (const SeenProcess& process : seen) {
            char state = '?';
            pid_t parent = 0;
            unsigned long long startTime = 0;
            // A pid may be reused, so a process counts as the one seen before only if its start
            // time is the same too.
            if (ReadStat(process.pid, state, parent, startTime) && state != 'Z' && state != 'X' &&
                startTime == process.startTime)
                running.push_back(process);
        }
        if (running.empty() || std::chrono::steady_clock::now() >= deadline)
            return running;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::string_view piece : Split(text, '\n'))
        lines.emplace_back(piece);
    // A final "\n" ends the last line and starts no new one: "a\nb\n" gives "a" and "b". At most
    // one empty piece is dropped.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

std::string Describe(const CliRun& run) {
    return "status " + std::to_string(run.status) + "\nout:\n" + run.out + "\nerr:\n" + run.err;
}

}  // namespace pf::test
