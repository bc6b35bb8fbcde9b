#pragma once
// Runs the built pavrenta.filter-cli as a separate process and collects what it printed.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pf::test {

struct CliRun {
    int status = -1;  // the exit status; -1 when the program did not end normally
    std::string out;
    std::string err;
};

// The lines of a program's output, without the empty piece after the last line feed.
std::vector<std::string> Lines(std::string_view text);
// The program was ended by a signal that no handler of its own took (status -1) without a
// word on standard error: one that came while a program that had done its work was leaving.
inline bool EndedBySignal(const CliRun& run) {
    return run.status == -1 && run.err.empty();
}
// A run's status and both outputs, for a failed expectation's message.
std::string Describe(const CliRun& run);

// The program from the build folder (PF_BIN_DIR, set by ctest).
std::filesystem::path CliProgram();

// Standard output and error go to files, standard input is empty.
CliRun RunCli(const std::vector<std::string>& args);
// The same for another program, looked up on PATH.
CliRun RunProgram(const std::string& program, const std::vector<std::string>& args);

// A program started and not yet waited for, so a test can signal it while it runs.
class RunningProgram {
  public:
    // ownGroup: the program leads a process group of its own, as a shell's job does, so that
    // a test can signal the group as a terminal would. descriptorLimit: when not 0, the
    // program's RLIMIT_NOFILE ("ulimit -n"). The stop signals start with their default action
    // whatever the test's own are.
    RunningProgram(const std::string& program, const std::vector<std::string>& args,
                   bool ownGroup = false, int descriptorLimit = 0);
    ~RunningProgram();  // a program not waited for is killed
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    void Signal(int signal) const;
    void SignalGroup(int signal) const;
    pid_t Pid() const { return m_pid; }
    // True once the program has ended (it is then waited for; Wait gives its outcome).
    bool Exited();
    CliRun Wait();
    // What it has written so far to standard output or error ("out", "err").
    std::string Written(std::string_view stream) const { return m_streams.Read(stream); }

  private:
    TempDir m_streams;  // the files its output and error go to
    pid_t m_pid = 0;
    std::optional<int> m_waitStatus;  // once Exited has seen the end
};

// A process seen in /proc: its id, its start time (so that a later one with the same id is
// told apart) and its command line with spaces between the arguments.
struct SeenProcess {
    pid_t pid = 0;
    unsigned long long startTime = 0;
    std::string command;
    bool operator==(const SeenProcess&) const = default;
};
void PrintTo(const SeenProcess& process, std::ostream* os);

// The processes that run (neither ended nor zombies) whose command line holds `text`, such as
// packers whose arguments name a test's target folder; the test's own process is left out.
std::vector<SeenProcess> ProcessesNaming(const std::string& text);
// The running children of a process.
std::vector<SeenProcess> ChildrenOf(pid_t parent);
// Those of `seen` that still run after up to `withinMs` milliseconds (a process sent SIGKILL
// takes a moment to go).
std::vector<SeenProcess> StillRunning(const std::vector<SeenProcess>& seen, int withinMs = 5000);

// Everything runs under a pseudo-terminal (raw mode, so nothing is rewritten on the way);
// what the program wrote to it, output and error together.
CliRun RunCliOnTerminal(const std::vector<std::string>& args);

}  // namespace pf::test
