/*
 * Turns a run's weights, counts and start time into a percentage and the Bulgarian texts of the
 * progress window. The run keeps PercentOf's result in TransferProgress, FiguresOf words that
 * state for one moment, and RemainingEstimate extrapolates from the weights and holds its last
 * text between ticks. Both time labels pass through TimeSpanText.
 */
#include "transfer/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pf {

float PercentOf(int64_t doneWeight, int64_t totalWeight) {
    if (totalWeight <= 0)
        return 0;
    // In whole numbers: 29 of 100 in floating point floors to 28. Weights stay below 9e15, so
    // the product fits.
    const int64_t percent = std::clamp<int64_t>(doneWeight, 0, totalWeight) * 100 / totalWeight;
    return static_cast<float>(percent);
}

std::string TimeSpanText(std::chrono::nanoseconds span) {
    using namespace std::chrono;
    // The cast drops the fraction: 65.9 s show as "00:01:05", and 25 hours as "01:00:00".
    const int64_t seconds =
        span.count() <= 0 ? 0 : duration_cast<std::chrono::seconds>(span).count();
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600 % 24),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}

ProgressFigures FiguresOf(const TransferProgress& progress, int32_t matchTotal, TimePoint now) {
    ProgressFigures f;
    f.wholePercent = static_cast<int>(std::floor(progress.percent));
    const std::string percent = std::to_string(f.wholePercent) + " %";
    f.title = percent + " - копиране";
    f.percentText = percent;
    f.numberText =
        std::to_string(progress.copiedCount) + " / " + std::to_string(matchTotal) + " файла";
    // Before the main pass has begun there is no start time, and the label shows zero.
    const auto elapsed = progress.startTime ? now - *progress.startTime : TimePoint::duration{};
    f.elapsedText = "Изминало време: " + TimeSpanText(elapsed);
    f.fileName = progress.shownFileName;
    return f;
}

void RemainingEstimate::Tick(const TransferProgress& progress, TimePoint now) {
    if (m_finished || !progress.startTime || now - *progress.startTime < kFirstDelay)
        return;
    // Tested before the weights, so a run whose total weight is 0 still ends its label once the
    // percentage is set to 100.
    if (progress.percent >= 100) {
        m_text = "Оставащо време: 00:00:00";
        m_finished = true;
        return;
    }
    if (progress.doneWeight <= 0 || progress.totalWeight <= 0)
        return;
    // The work in hand counts as done, since DoneWeight already holds it.
    const double elapsed = std::chrono::duration<double>(now - *progress.startTime).count();
    // Assumes the rest goes at the pace so far: 25 of 100 done in 30 s gives 120 s in total, so 90
    // s remain, shown as "00:01:30".
    const double total = elapsed * static_cast<double>(progress.totalWeight) /
                         static_cast<double>(progress.doneWeight);
    const double remaining = total - elapsed;
    if (!std::isfinite(remaining) || remaining > 1e12)
        return;
    m_text = "Оставащо време: " + TimeSpanText(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::duration<double>(remaining)));
}

}  // namespace pf
