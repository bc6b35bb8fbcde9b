#pragma once
// Ctrl+C during a long run: caught while an InterruptCatcher lives, so the run can stop at its
// next step instead of the program ending in the middle of a file.

namespace pf {

class InterruptCatcher {
  public:
    // Catches SIGINT from now on and forgets an earlier one.
    InterruptCatcher();
    // Puts back what SIGINT did before.
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  private:
    void (*m_previous)(int) = nullptr;
};

// True once SIGINT has come while a catcher lives.
bool InterruptRequested();

}  // namespace pf
