#pragma once
// The stop signals during a long run: Ctrl+C (SIGINT), SIGTERM (kill, timeout, a shutdown) and
// SIGHUP (a closed terminal) are caught while an InterruptCatcher lives, so the run can stop at
// its next step instead of the program ending in the middle of a file, with its packers still
// running.

#include <signal.h>

namespace pf {

class InterruptCatcher {
  public:
    // Catches the stop signals from now on and forgets an earlier one. A signal that was
    // ignored when we started (SIGHUP under nohup) stays ignored.
    InterruptCatcher();
    // Puts back what the signals did before.
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    // Readable once a stop signal has come, for an event loop to watch; -1 when the system
    // gave no descriptor (InterruptRequested still tells). Drain empties it again.
    static int Descriptor();
    static void Drain();

  private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_previous[3] = {};
    bool m_caught[3] = {};
};

// True once a stop signal has come while a catcher lives.
bool InterruptRequested();

}  // namespace pf
