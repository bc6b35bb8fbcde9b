#pragma once
// Starting other programs: always with an argument list, never through a shell, so that no
// name can change what runs.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace pf {

// A started program that we may wait for. The wait sleeps in the kernel until the program
// ends or the time is up (a pidfd, or on kernels without one a descriptor that a waiter thread
// signals), so several programs can be waited for at once and none is polled.
class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(int pid, bool ownGroup);
    ChildProcess(ChildProcess&& other) noexcept;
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
    // Ends a running program at once (SIGKILL), with the programs it started when it has a
    // process group of its own.
    void Kill();

    // Waits at most `timeout` until one of the running children ends; its index, or nullopt
    // when the time is up (or none runs). The ended child is reaped.
    static std::optional<size_t> WaitForAny(const std::vector<ChildProcess*>& children,
                                            std::chrono::milliseconds timeout);

  private:
    bool Reap(bool block);
    void Release();
    int m_pid = 0;
    int m_fd = -1;  // readable once the program has ended
    bool m_ownGroup = false;
    std::optional<int> m_exitCode;
};

// Tests use it to take the way of kernels without pidfd_open.
void SetChildWaitWithoutPidfd(bool without);

enum class ProcessGroup {
    Shared,  // the program gets our Ctrl+C as we do
    Own,     // a group of its own: a terminal's signals reach only us, and we end it; Kill
             // ends what it started too
};

// Starts program (a path, or a name looked up on PATH) with the arguments; its standard input
// and output go to /dev/null. Fails when the program cannot be started. The program never
// outlives us: it gets SIGKILL when we end, however we end (PR_SET_PDEATHSIG). The kernel sends
// it when the thread that called this ends, so start a child only from a thread that lives as
// long as the child does.
Result<ChildProcess> StartProcess(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  ProcessGroup group = ProcessGroup::Shared);

// Starts the program and does not wait for it (a reader, a browser): it runs in a session of its
// own, and a waiter thread reaps it when it ends, so it leaves no zombie. `ended`, when given, is
// called on that thread with the exit status (-1 for a program ended by a signal).
Status StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                     std::function<void(int exitStatus)> ended = {});

// The processors this process may run on (its affinity mask); at least 1. Every count of
// threads or side-by-side programs starts from it.
size_t ProcessorCount();
// The threads worth starting for work that keeps every processor busy: ProcessorCount(), at
// most `most`, at least 1.
inline size_t ThreadsUpTo(size_t most) {
    return std::clamp<size_t>(ProcessorCount(), 1, std::max<size_t>(most, 1));
}

// When the process of that id started, in the system's clock ticks since boot (0 when it is
// not known), so that a later process that got the same id is told apart.
uint64_t ProcessStartTime(int pid);
// The same for this process, read once (and again in a forked child).
uint64_t OwnStartTime();
// True while the very process of that id and start time runs (also one of another user): a
// later process that got the id has another start time and does not count. Where a start
// time cannot be read (0 given, or the process's own hidden), a running id counts as alive,
// so that what such a process owns is never taken for left over.
bool ProcessAlive(int pid, uint64_t startTime);

// The full path of a program name found on PATH, if any.
std::optional<std::string> FindOnPath(const std::string& name);

}  // namespace pf
