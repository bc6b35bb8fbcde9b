#pragma once
// Runs the built pavrenta.filter-cli as a separate process and collects what it printed.

#include <sys/types.h>

#include <filesystem>
#include <optional>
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
    // ownGroup: the program leads a process group of its own, so that it can be killed together
    // with the programs it starts.
    RunningProgram(const std::string& program, const std::vector<std::string>& args,
                   bool ownGroup = false);
    ~RunningProgram();  // a program not waited for is killed
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    void Signal(int signal) const;
    void SignalGroup(int signal) const;
    pid_t Pid() const { return m_pid; }
    // True once the program has ended (it is then waited for; Wait gives its outcome).
    bool Exited();
    CliRun Wait();

  private:
    TempDir m_streams;  // the files its output and error go to
    pid_t m_pid = 0;
    std::optional<int> m_waitStatus;  // once Exited has seen the end
};

// Everything runs under a pseudo-terminal (raw mode, so nothing is rewritten on the way);
// what the program wrote to it, output and error together.
CliRun RunCliOnTerminal(const std::vector<std::string>& args);

}  // namespace pf::test
