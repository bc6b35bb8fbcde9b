#pragma once
// The progress bar of long commands on standard error. On a terminal it is redrawn in place
// (carriage return, no new line); elsewhere it writes nothing at all, so logs stay clean.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace pf::cli {

class ProgressBar {
  public:
    // Draws only when `terminal` is true.
    ProgressBar(std::FILE* stream, bool terminal) : m_stream(stream), m_terminal(terminal) {}
    ~ProgressBar() { Finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Redraws at most every few tens of milliseconds, and always at 100 %, so that a run that
    // reports every line costs the terminal little.
    void Show(double percent, std::string_view label);
    // Ends the bar's line, once, when anything was drawn.
    void Finish();

    // The line as drawn, without the leading carriage return.
    static std::string Line(double percent, std::string_view label);

  private:
    std::FILE* m_stream;
    bool m_terminal;
    bool m_drawn = false;
    std::string m_lastLine;
    std::chrono::steady_clock::time_point m_lastDraw;
};

}  // namespace pf::cli
