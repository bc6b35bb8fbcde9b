#pragma once
// The rebuild: the library's export files in the program folder joined into a new index file,
// and section [Label] of the main INI file rewritten from label.csv. Every export file is read
// and joined before anything is written; then the index and the main INI file are both
// replaced whole, or, on any failure, both left exactly as they were.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/sink.h"

namespace pf {

inline constexpr std::string_view kRebuildTitle = "Build";
inline constexpr std::string_view kRebuildDoneText = "Rebuild process completed!";
inline constexpr std::string_view kRebuildErrorTitle = "Грешка";
// The splash's percent caption at the end, set as it stands whatever the number format.
inline constexpr std::string_view kRebuildDonePercent = "100.00 %";

// What the run reports while it works. Progress gets BuildProgress (0 to 100, single
// precision) after every line of every phase; Phase gets the phase label whenever a phase
// begins ("Titles", "Author names", "Labels", "Serie name", "Types", "Book numbers",
// "Writing result", and "none" once the run is done).
class RebuildSink : public Sink {
  public:
    virtual void Phase(std::string_view /*label*/) {}
};

// A phase label as the user reads it: "Етап: заглавия (text.csv)" for "Titles", "Етап: автори
// и преводачи (последен прочетен ред на person.csv: 12)" for "Author name: 12"; a label it
// does not know stays.
std::string RebuildPhaseText(std::string_view label);

struct RebuildOutcome {
    bool succeeded = false;
    // The text, title and icon to show: "Rebuild process completed!" titled "Build", or the
    // failure report "Грешка: " number " / " description CR LF the phase label's text
    // (RebuildPhaseText) titled "Грешка".
    UserMessage message;
    Error error;        // the failure, when there was one
    std::string phase;  // the phase label at the moment of the failure
};

// Runs every phase over the export files of programFolder (internal path form). The decimal
// separator is the user's, for SeriesNumber.
RebuildOutcome Rebuild(std::string_view programFolder, RebuildSink& sink,
                       std::string_view decimalSeparator = ".");

}  // namespace pf
