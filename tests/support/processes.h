#pragma once
// Processes for the tests of what the program takes for its own: one that has ended, one that
// runs until the test ends, and the names such processes would give their temporaries.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace pf::test {

// A process id that no process has now: a child that has ended and been waited for.
inline int EndedProcessId() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<int>(child);
}

// A child that waits, doing nothing, until the test ends.
class WaitingChild {
  public:
    WaitingChild() : m_pid(::fork()) {
        if (m_pid == 0) {
            for (;;)
                ::pause();
        }
        // Its /proc entry holds the start time from the fork on.
        m_startTime = ProcessStartTime(m_pid);
    }
    ~WaitingChild() {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    WaitingChild(const WaitingChild&) = delete;
    WaitingChild& operator=(const WaitingChild&) = delete;

    int Pid() const { return static_cast<int>(m_pid); }
    uint64_t StartTime() const { return m_startTime; }

  private:
    pid_t m_pid;
    uint64_t m_startTime = 0;
};

// A temporary name as the program writes it, written out here by hand so that a change of the
// form shows: ".pavrenta.<pid>.<start time>.<16 hex digits><kind>".
inline std::string StrictName(int pid, uint64_t startTime, uint64_t random, std::string_view kind) {
    char text[80];
    std::snprintf(text, sizeof text, ".pavrenta.%d.%llu.%016llx", pid,
                  static_cast<unsigned long long>(startTime),
                  static_cast<unsigned long long>(random));
    return text + std::string(kind);
}

// The bytes of a commit record of that process, moving each staged file over its target.
inline std::string CommitRecordBytes(
    int pid, uint64_t start, const std::vector<std::pair<std::string, std::string>>& moves) {
    std::string bytes =
        "pavrenta.filter commit\n" + std::to_string(pid) + " " + std::to_string(start) + "\n";
    for (const auto& [staged, target] : moves) {
        bytes += staged;
        bytes.push_back('\0');
        bytes += target;
        bytes.push_back('\0');
    }
    return bytes;
}

}  // namespace pf::test
