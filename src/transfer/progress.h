#pragma once
// The state of one transfer run and the figures the progress window shows from it. The figures
// are pure functions of the state and of the time the caller passes in.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pf {

using TransferClock = std::chrono::system_clock;
using TimePoint = TransferClock::time_point;

// TransferProgress: reset at the start of every run.
struct TransferProgress {
    std::string sourcePath;     // SourcePath: internal path, or the URL of a server source
    std::string targetPath;     // TargetPath: internal path; duplicate numbering may change it
    std::string shownFileName;  // ShownFileName: the part of TargetPath after its last "\"
    std::string candidatePath;  // CandidatePath: the numbered name being tried
    std::string finalPath;      // FinalPath: TargetPath, with ".zip" when packing
    int32_t copiedCount = 0;    // CopiedCount
    int32_t missingCount = 0;   // MissingCount
    int32_t doubledCount = 0;   // DoubledCount
    // TotalWeight and DoneWeight are kept wider than the window's 32 bits, so a large
    // catalogue's sum cannot overflow.
    int64_t totalWeight = 0;
    int64_t doneWeight = 0;
    float percent = 0;                   // Percent, 0 to 100, by weight
    std::optional<TimePoint> startTime;  // StartTime: when the main pass began
};

// Percent for the weights: floor(done / total * 100) within 0 to 100; 0 when total is 0.
float PercentOf(int64_t doneWeight, int64_t totalWeight);

// A span as "HH:mm:ss": whole days are not shown, a negative span shows as "00:00:00".
std::string TimeSpanText(std::chrono::nanoseconds span);

inline constexpr std::string_view kCopyHeading = "pavrenta.filter - копиране";
inline constexpr std::string_view kMoveHeading = "pavrenta.filter - преместване";
inline constexpr std::string_view kRemainingFirstText = "Оставащо време: Изчислява се...";

// What the progress window shows at one moment.
struct ProgressFigures {
    int wholePercent = 0;     // floor of Percent, also the width of the bar in percent
    std::string title;        // "37 % - копиране" (also when moving)
    std::string percentText;  // "37 %"
    std::string numberText;   // "5 / 12 файла": CopiedCount against MatchTotal
    std::string elapsedText;  // "Изминало време: 00:01:05"
    std::string fileName;     // ShownFileName
};

ProgressFigures FiguresOf(const TransferProgress& progress, int32_t matchTotal, TimePoint now);

// The remaining-time label: "Оставащо време: Изчислява се..." until the estimate can be
// computed, first 5 s after StartTime and then on every tick; "Оставащо време: 00:00:00" once
// Percent reaches 100, after which it no longer changes.
class RemainingEstimate {
  public:
    static constexpr std::chrono::milliseconds kFirstDelay{5000};
    static constexpr std::chrono::milliseconds kInterval{500};

    // One tick of the estimate (the caller ticks every kInterval or so); before StartTime is
    // set and before kFirstDelay has passed it changes nothing.
    void Tick(const TransferProgress& progress, TimePoint now);
    const std::string& Text() const { return m_text; }
    bool Finished() const { return m_finished; }

  private:
    std::string m_text{kRemainingFirstText};
    bool m_finished = false;
};

}  // namespace pf
