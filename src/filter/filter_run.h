#pragma once
// The filter run: counts for every work how many of the filled criteria it meets, and the one
// selection rule that the result list, the exports and the transfer read.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/sink.h"
#include "catalogue/catalogue.h"
#include "config/settings.h"

namespace pf {

// What the date-added criterion uses for a date field left empty.
inline constexpr std::string_view kFirstAddedDefault = "01.01.1990";
inline constexpr std::string_view kLastAddedDefault = "31.12.2099";

// Whether work `row` is selected: rows 1 to N whose MatchCount equals ActiveCriteria, so every
// work when no criterion took part.
bool IsSelected(const Catalogue& catalogue, size_t row);

inline int16_t ActiveCriteria(const Catalogue& catalogue) {
    return catalogue.filter.activeCriteria;
}
inline int32_t MatchTotal(const Catalogue& catalogue) {
    return catalogue.filter.matchTotal;
}

struct FilterOutcome {
    bool applied = false;  // false: the dates were wrong and nothing changed
    UserMessage message;   // the wrong-date error, or the report of the run
    int32_t matchTotal = 0;
};

// The whole run over the work table. The date fields of `criteria` that hold a default after
// the run are emptied (also when the user typed that date). Tested cells are left trimmed.
// The rows are tested side by side on a large catalogue; the table is changed on the calling
// thread only. An exception of the work (no memory) comes back to the caller.
FilterOutcome RunFilter(Catalogue& catalogue, Criteria& criteria);

// The error to show when a filled date field holds no date; nothing when both are fine.
std::optional<UserMessage> CheckAddedDates(const Criteria& criteria);

// What the run would select for `criteria`, counted without changing the catalogue: no
// MatchCount, no trimmed cell, no counts of the last run. Safe on a worker while nothing writes
// the catalogue.
struct CountOutcome {
    enum class End { Counted, WrongDates, Stopped };
    End end = End::Counted;
    int32_t selected = 0;  // when Counted
};
// Gives up with Stopped soon after `stop` becomes true.
CountOutcome CountMatches(const Catalogue& catalogue, const Criteria& criteria,
                          const std::atomic<bool>* stop = nullptr);

// The steps of the run, in their order.

// MatchCount 0 for rows 0 to N.
void ResetMatchCounts(Catalogue& catalogue);
// Counts the pair when either text is not empty (spaces count as text) and adds one to the
// MatchCount of every work whose cell meets the include text and not the except text. Every
// cell of the column is trimmed in place.
void ApplyCriterionPair(Catalogue& catalogue, std::string_view includeText,
                        std::string_view exceptText, Column column, bool numeric);
// The date-added criterion over the works that met every earlier criterion. Fills an empty
// field with its default for the run and empties a field that holds its default afterwards.
void ApplyAddedCriterion(Catalogue& catalogue, std::string& firstDate, std::string& lastDate);
// Adds every work of a series (same Authors and Series cells) of which one work is selected.
void ApplySerieAll(Catalogue& catalogue);
// Sets MatchTotal and gives the report of the run.
UserMessage ReportMatches(Catalogue& catalogue);

namespace detail {
// The run and the count with the rows cut into `parts` tested side by side, a thread each
// (RunFilter and CountMatches cut a large catalogue into as many as there are processors, at
// most eight). Tests compare these.
FilterOutcome RunFilterInParts(Catalogue& catalogue, Criteria& criteria, size_t parts);
CountOutcome CountMatchesInParts(const Catalogue& catalogue, const Criteria& criteria, size_t parts,
                                 const std::atomic<bool>* stop = nullptr);
}  // namespace detail

}  // namespace pf
