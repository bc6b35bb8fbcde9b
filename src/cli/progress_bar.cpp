#include "cli/progress_bar.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"

namespace pf::cli {
namespace {

constexpr int kBarWidth = 30;
constexpr size_t kLabelWidth = 36;
// Often enough to look alive, seldom enough that a long run writes little to the terminal.
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);

std::string PercentText(double percent) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%6.2f %%", std::clamp(percent, 0.0, 100.0));
    return buffer;
}

// The label cut or padded to a fixed number of characters, so the bar does not jump.
std::string FixedLabel(std::string_view label) {
    std::string text(utf8::Left(label, kLabelWidth));
    text.append(kLabelWidth - utf8::Length(text), ' ');
    return text;
}

}  // namespace

std::string ProgressBar::Line(double percent, std::string_view label) {
    const double clamped = std::clamp(percent, 0.0, 100.0);
    const int filled = static_cast<int>(std::floor(clamped * kBarWidth / 100.0));
    std::string line = FixedLabel(label);
    line += " [";
    line.append(filled, '#');
    line.append(kBarWidth - filled, '.');
    line += "] ";
    line += PercentText(clamped);
    return line;
}

void ProgressBar::Show(double percent, std::string_view label) {
    if (!m_terminal)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first frame and the one at the end are always drawn.
    const bool due = !m_drawn || percent >= 100 || now - m_lastDraw >= kRedrawInterval;
    if (!due)
        return;
    std::string line = Line(percent, label);
    if (m_drawn && line == m_lastLine)
        return;
    std::fprintf(m_stream, "\r%s", line.c_str());
    std::fflush(m_stream);
    m_drawn = true;
    m_lastLine = std::move(line);
    m_lastDraw = now;
}

void ProgressBar::Finish() {
    if (!m_drawn)
        return;
    std::fputc('\n', m_stream);
    std::fflush(m_stream);
    m_drawn = false;
}

}  // namespace pf::cli
