#pragma once
// Starting other programs: always with an argument list, never through a shell, so that no
// name can change what runs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace pf {

// A started program that we may wait for.
class ChildProcess {
  public:
    ChildProcess() = default;
    explicit ChildProcess(int pid) : m_pid(pid) {}
    ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid), m_exitCode(other.m_exitCode) {
        other.m_pid = 0;
    }
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child that is still running when this object goes is waited for.
    ~ChildProcess();

    bool Running() const { return m_pid > 0; }
    // Waits at most `timeout`; true when the program has ended (its exit code is then known).
    bool WaitFor(std::chrono::milliseconds timeout);
    std::optional<int> ExitCode() const { return m_exitCode; }
    // Asks a running program to end (SIGTERM); WaitFor or the destructor then reaps it.
    void Terminate();

  private:
    int m_pid = 0;
    std::optional<int> m_exitCode;
};

// Starts program (a path, or a name looked up on PATH) with the arguments; its standard input
// and output go to /dev/null. Fails when the program cannot be started.
Result<ChildProcess> StartProcess(const std::string& program,
                                  const std::vector<std::string>& arguments);

// Starts the program and does not wait for it (a reader, a browser): it runs in a session of its
// own, and a waiter thread reaps it when it ends, so it leaves no zombie.
Status StartDetached(const std::string& program, const std::vector<std::string>& arguments);

// When the process of that id started, in the system's clock ticks since boot (0 when it is
// not known), so that a later process that got the same id is told apart.
uint64_t ProcessStartTime(int pid);
// True while the process runs (also one of another user); with a start time, only when it
// is that very process and not a later one with the same id.
bool ProcessAlive(int pid, uint64_t startTime = 0);

// The full path of a program name found on PATH, if any.
std::optional<std::string> FindOnPath(const std::string& name);

}  // namespace pf
