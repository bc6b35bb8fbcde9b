#include "filter/filter_run.h"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/date.h"
#include "base/parallel.h"
#include "base/text.h"
#include "config/criteria_fields.h"
#include "criteria/criteria.h"
#include "platform/process.h"

namespace pf {

namespace {

constexpr std::string_view kWrongDatesText =
    "Неправилно зададени дати на добавяне в библиотеката.\r\nНе може да се приложи филтъра";
constexpr std::string_view kErrorTitle = "Грешка";
constexpr std::string_view kReportTitle = "Филтър";
constexpr std::string_view kReportMatched = " произведения отговарят на вашето търсене.";
constexpr std::string_view kReportHint =
    "\r\n\r\nМожете да видите списъка със заглавията като натиснете бутона "
    "\"Отваряне на списъка\"";

// The cells of one column lie far apart in the table's buffer, so a scan over every row waits
// on memory unless it asks for the cells some rows ahead.
constexpr size_t kPrefetchRows = 16;

void PrefetchCell(const WorkTable& works, size_t row, Column column) {
#if defined(__GNUC__)
    if (row <= works.WorkCount())
        __builtin_prefetch(works.Raw(row, column).data());
#else
    (void)works, (void)row, (void)column;
#endif
}

bool IsWrongDate(std::string_view field) {
    return !field.empty() && !ParseDate(field);
}

constexpr size_t kRowsBetweenStopChecks = 4096;

bool Stopping(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// The rules below are the run's and the count's alike. They only read the table, so rows are
// tested side by side; what the run changes in it is changed on one thread after them.

// A filled criterion pair, compiled for the run.
struct PreparedPair {
    CompiledCriterion include;
    CompiledCriterion except;
    bool testInclude;
    bool testExcept;
    Column column;
};

// Counts the pair when either text is filled and keeps it for the run.
void PreparePair(int16_t& active, std::string_view includeText, std::string_view exceptText,
                 Column column, bool numeric, std::vector<PreparedPair>& pairs) {
    if (includeText.empty() && exceptText.empty())
        return;
    ++active;
    pairs.push_back(PreparedPair{CompiledCriterion(includeText, numeric),
                                 CompiledCriterion(exceptText, numeric), !includeText.empty(),
                                 !exceptText.empty(), column});
}

// Every filled pair of the criteria, in the order of the field table.
void PreparePairs(int16_t& active, const Criteria& criteria, std::vector<PreparedPair>& pairs) {
    for (const CriterionField& field : CriterionFields()) {
        if ((field.kind != FieldKind::Text && field.kind != FieldKind::Number) ||
            field.role != FieldRole::Include)
            continue;
        const CriterionField* except = ExceptFieldOf(field);
        PreparePair(active, criteria.*field.text,
                    except ? std::string_view(criteria.*except->text) : std::string_view(),
                    field.column, field.kind == FieldKind::Number, pairs);
    }
}

bool HasBlankEnds(std::string_view cell) {
    return !cell.empty() && (cell.front() == ' ' || cell.back() == ' ');
}

// The pair's tests on a cell already trimmed.
bool MeetsPairCell(std::string_view cell, const PreparedPair& pair) {
    if (pair.include.Numeric()) {
        // Both tests read the same number, so it is read once.
        const double value = NumberValue(cell);
        if (pair.testInclude && !pair.include.MatchesTrimmed(cell, value))
            return false;
        return !(pair.testExcept && pair.except.MatchesTrimmed(cell, value));
    }
    if (pair.testInclude && !pair.include.MatchesTrimmed(cell))
        return false;
    return !(pair.testExcept && pair.except.MatchesTrimmed(cell));
}

// A pair tests a cell without the blanks at its ends, as the run leaves it.
bool MeetsPair(const WorkTable& works, size_t row, const PreparedPair& pair) {
    return MeetsPairCell(TrimSpaces(works.Raw(row, pair.column)), pair);
}

// The date-added criterion's range: a field left empty reads as its default.
struct AddedRange {
    Date first, last;
};

std::optional<AddedRange> AddedRangeOf(std::string_view firstDate, std::string_view lastDate) {
    const std::optional<Date> first = ParseDate(firstDate.empty() ? kFirstAddedDefault : firstDate);
    const std::optional<Date> last = ParseDate(lastDate.empty() ? kLastAddedDefault : lastDate);
    if (!first || !last)
        return std::nullopt;
    return AddedRange{*first, *last};
}

// An empty Added cell, or one that holds no date, does not meet the criterion.
bool IsAddedIn(const WorkTable& works, size_t row, const AddedRange& range) {
    const std::optional<Date> added = ParseDate(works.Raw(row, Added));
    return added && range.first <= *added && *added <= range.last;
}

using SeriesKey = std::pair<std::string_view, std::string_view>;  // Authors, Series

struct SeriesKeyHash {
    size_t operator()(const SeriesKey& key) const {
        const size_t a = std::hash<std::string_view>()(key.first);
        const size_t b = std::hash<std::string_view>()(key.second);
        return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    }
};

// How the series keys read their cells: the run has trimmed the cells of the columns it
// tested; a count, which trims nothing, reads those columns trimmed.
struct SeriesKeyCells {
    bool trimAuthors = false;
    bool trimSeries = false;
};

std::string_view KeyCell(const WorkTable& works, size_t row, Column column, bool trim) {
    const std::string_view cell = works.Raw(row, column);
    return trim ? TrimSpaces(cell) : cell;
}

// The whole-series rule: add(row) for every work not selected of a series (same Authors and
// Series cells) of which a work is selected. False when stopped.
template <class Selected, class Add>
bool AddWholeSeries(const WorkTable& works, SeriesKeyCells cells, const Selected& selected,
                    const Add& add, const std::atomic<bool>* stop) {
    const size_t n = works.WorkCount();
    std::unordered_set<SeriesKey, SeriesKeyHash> keys;
    for (size_t row = 1; row <= n; ++row) {
        if (!selected(row))
            continue;
        const std::string_view series = KeyCell(works, row, Series, cells.trimSeries);
        if (!series.empty())
            keys.emplace(KeyCell(works, row, Authors, cells.trimAuthors), series);
    }
    if (keys.empty())
        return true;
    for (size_t row = 1; row <= n; ++row) {
        if (row % kRowsBetweenStopChecks == 0 && Stopping(stop))
            return false;
        PrefetchCell(works, row + kPrefetchRows, Series);
        PrefetchCell(works, row + kPrefetchRows, Authors);
        if (selected(row))
            continue;
        const std::string_view series = KeyCell(works, row, Series, cells.trimSeries);
        if (!series.empty() &&
            keys.contains(SeriesKey(KeyCell(works, row, Authors, cells.trimAuthors), series)))
            add(row);
    }
    return true;
}

// A tested cell with blanks at its ends, to be trimmed in the table after the tests.
struct PaddedCell {
    size_t row;
    Column column;
};

// Every pair tested on rows first to last, each row's count raised by the pairs it meets.
void CountPairsMet(const WorkTable& works, const std::vector<PreparedPair>& pairs, size_t first,
                   size_t last, std::vector<int32_t>& counts, std::vector<PaddedCell>& padded) {
    for (size_t row = first; row <= last; ++row) {
        int32_t met = 0;
        for (const PreparedPair& pair : pairs) {
            std::string_view cell = works.Raw(row, pair.column);
            if (HasBlankEnds(cell)) {
                padded.push_back(PaddedCell{row, pair.column});
                cell = TrimSpaces(cell);
            }
            met += MeetsPairCell(cell, pair) ? 1 : 0;
        }
        counts[row] += met;
    }
}

// A catalogue of the library's size takes one thread; a very large one is shared out.
constexpr size_t kRowsPerWorker = 200'000;
constexpr size_t kMostWorkers = 8;

size_t WorkerCount(size_t rows) {
    return std::clamp<size_t>(rows / kRowsPerWorker, 1, ThreadsUpTo(kMostWorkers));
}

// Calls task(k, first, last) for each part k of rows 1 to n cut into `parts`, side by side.
template <class Task>
void ForRowParts(size_t n, size_t parts, Task&& task) {
    const size_t share = n / parts;
    RunTasks(parts, parts,
             [&](size_t k) { task(k, 1 + k * share, k + 1 == parts ? n : (k + 1) * share); });
}

// Every pair is tested on every row, as if the pairs ran one after another: a row's tests
// touch only that row's count, so rows may be taken in any order and in parallel. Going row by
// row also reads the cells of a work together, where they lie in the buffer. The tested cells
// are left trimmed: the table is changed after the tests, on this thread.
void ApplyPreparedPairs(WorkTable& works, const std::vector<PreparedPair>& pairs, size_t parts) {
    const size_t n = works.WorkCount();
    if (pairs.empty() || n == 0)
        return;
    parts = std::clamp<size_t>(parts, 1, n);
    std::vector<std::vector<PaddedCell>> padded(parts);
    std::vector<int32_t>& counts = works.MatchCounts();
    const WorkTable& tested = works;
    ForRowParts(n, parts, [&](size_t k, size_t first, size_t last) {
        CountPairsMet(tested, pairs, first, last, counts, padded[k]);
    });
    for (const std::vector<PaddedCell>& cells : padded) {
        for (const PaddedCell& cell : cells)
            works.TrimCell(cell.row, cell.column);
    }
}

// The count: the run's rules on views of the cells, so nothing of the catalogue changes.
struct CountPlan {
    std::vector<PreparedPair> pairs;
    bool dateActive = false;
    std::optional<AddedRange> added;  // a range no date reads as none meets it
    bool wholeSeries = false;         // and some criterion took part
    SeriesKeyCells keyCells;
};

bool MeetsPlan(const WorkTable& works, size_t row, const CountPlan& plan) {
    for (const PreparedPair& pair : plan.pairs) {
        if (!MeetsPair(works, row, pair))
            return false;
    }
    return !plan.dateActive || (plan.added && IsAddedIn(works, row, *plan.added));
}

// Counts the rows first to last that meet the plan; marks them when `marks` is given.
void CountRows(const WorkTable& works, const CountPlan& plan, size_t first, size_t last,
               std::vector<uint8_t>* marks, const std::atomic<bool>* stop, int32_t& count) {
    int32_t met = 0;
    for (size_t row = first; row <= last; ++row) {
        if ((row - first) % kRowsBetweenStopChecks == 0 && Stopping(stop))
            break;
        if (MeetsPlan(works, row, plan)) {
            ++met;
            if (marks != nullptr)
                (*marks)[row] = 1;
        }
    }
    count = met;
}

}  // namespace

bool IsSelected(const Catalogue& catalogue, size_t row) {
    return row >= 1 && row <= catalogue.works.WorkCount() &&
           catalogue.works.MatchCountOf(row) == catalogue.filter.activeCriteria;
}

std::optional<UserMessage> CheckAddedDates(const Criteria& criteria) {
    if (!IsWrongDate(criteria.dateAddedEnd) && !IsWrongDate(criteria.dateAddedBegin))
        return std::nullopt;
    return UserMessage{std::string(kWrongDatesText), std::string(kErrorTitle),
                       MessageIcon::Exclamation};
}

void ResetMatchCounts(Catalogue& catalogue) {
    std::vector<int32_t>& counts = catalogue.works.MatchCounts();
    std::fill(counts.begin(), counts.end(), 0);
}

void ApplyCriterionPair(Catalogue& catalogue, std::string_view includeText,
                        std::string_view exceptText, Column column, bool numeric) {
    std::vector<PreparedPair> pairs;
    PreparePair(catalogue.filter.activeCriteria, includeText, exceptText, column, numeric, pairs);
    ApplyPreparedPairs(catalogue.works, pairs, WorkerCount(catalogue.works.WorkCount()));
}

void ApplyAddedCriterion(Catalogue& catalogue, std::string& firstDate, std::string& lastDate) {
    if (firstDate.empty() && lastDate.empty())
        return;
    const int16_t active = ++catalogue.filter.activeCriteria;
    if (firstDate.empty())
        firstDate = kFirstAddedDefault;
    if (lastDate.empty())
        lastDate = kLastAddedDefault;
    // A wrong date is refused before a run; called alone with one, no work meets it.
    if (const std::optional<AddedRange> range = AddedRangeOf(firstDate, lastDate)) {
        WorkTable& works = catalogue.works;
        std::vector<int32_t>& counts = works.MatchCounts();
        const size_t n = works.WorkCount();
        for (size_t row = 1; row <= n; ++row) {
            if (counts[row] == active - 1 && IsAddedIn(works, row, *range))
                counts[row] = active;
        }
    }
    if (firstDate == kFirstAddedDefault)
        firstDate.clear();
    if (lastDate == kLastAddedDefault)
        lastDate.clear();
}

void ApplySerieAll(Catalogue& catalogue) {
    const int16_t active = catalogue.filter.activeCriteria;
    if (active == 0)
        return;
    std::vector<int32_t>& counts = catalogue.works.MatchCounts();
    // The tested cells are trimmed by now: the keys read the cells as they are.
    AddWholeSeries(
        catalogue.works, SeriesKeyCells{}, [&](size_t row) { return counts[row] == active; },
        [&](size_t row) { counts[row] = active; }, nullptr);
}

UserMessage ReportMatches(Catalogue& catalogue) {
    const std::vector<int32_t>& counts = catalogue.works.MatchCounts();
    const int16_t active = catalogue.filter.activeCriteria;
    const size_t n = catalogue.works.WorkCount();
    int32_t total = 0;
    for (size_t row = 1; row <= n; ++row)
        total += counts[row] == active ? 1 : 0;
    catalogue.filter.matchTotal = total;
    std::string text = std::to_string(total);
    text += kReportMatched;
    text += kReportHint;
    return UserMessage{std::move(text), std::string(kReportTitle), MessageIcon::Information};
}

FilterOutcome RunFilter(Catalogue& catalogue, Criteria& criteria) {
    return detail::RunFilterInParts(catalogue, criteria, WorkerCount(catalogue.works.WorkCount()));
}

namespace detail {

FilterOutcome RunFilterInParts(Catalogue& catalogue, Criteria& criteria, size_t parts) {
    if (std::optional<UserMessage> wrong = CheckAddedDates(criteria))
        return FilterOutcome{false, std::move(*wrong), catalogue.filter.matchTotal};
    catalogue.filter.activeCriteria = 0;
    ResetMatchCounts(catalogue);
    // Each pair adds its own one to a work's count, so their order does not matter; the date
    // range reads the count of all of them, and the whole series the count of everything.
    std::vector<PreparedPair> pairs;
    PreparePairs(catalogue.filter.activeCriteria, criteria, pairs);
    std::string* firstDate = nullptr;
    std::string* lastDate = nullptr;
    bool wholeSeries = false;
    for (const CriterionField& field : CriterionFields()) {
        if (field.kind == FieldKind::Date)
            (field.role == FieldRole::FirstDate ? firstDate : lastDate) = &(criteria.*field.text);
        else if (field.kind == FieldKind::Check)
            wholeSeries = criteria.*field.check;
    }
    ApplyPreparedPairs(catalogue.works, pairs, parts);
    ApplyAddedCriterion(catalogue, *firstDate, *lastDate);
    if (wholeSeries)
        ApplySerieAll(catalogue);
    UserMessage report = ReportMatches(catalogue);
    return FilterOutcome{true, std::move(report), catalogue.filter.matchTotal};
}

}  // namespace detail

CountOutcome CountMatches(const Catalogue& catalogue, const Criteria& criteria,
                          const std::atomic<bool>* stop) {
    return detail::CountMatchesInParts(catalogue, criteria,
                                       WorkerCount(catalogue.works.WorkCount()), stop);
}

namespace detail {

CountOutcome CountMatchesInParts(const Catalogue& catalogue, const Criteria& criteria, size_t parts,
                                 const std::atomic<bool>* stop) {
    if (CheckAddedDates(criteria))
        return {CountOutcome::End::WrongDates, 0};
    CountPlan plan;
    int16_t active = 0;
    PreparePairs(active, criteria, plan.pairs);
    for (const PreparedPair& pair : plan.pairs) {
        plan.keyCells.trimAuthors = plan.keyCells.trimAuthors || pair.column == Authors;
        plan.keyCells.trimSeries = plan.keyCells.trimSeries || pair.column == Series;
    }
    if (!criteria.dateAddedBegin.empty() || !criteria.dateAddedEnd.empty()) {
        ++active;
        plan.dateActive = true;
        plan.added = AddedRangeOf(criteria.dateAddedBegin, criteria.dateAddedEnd);
    }
    const WorkTable& works = catalogue.works;
    const size_t n = works.WorkCount();
    if (active == 0 || n == 0)
        return {Stopping(stop) ? CountOutcome::End::Stopped : CountOutcome::End::Counted,
                static_cast<int32_t>(n)};
    plan.wholeSeries = criteria.serieAll;

    std::vector<uint8_t> marks;
    if (plan.wholeSeries)
        marks.assign(n + 1, 0);
    std::vector<uint8_t>* marked = plan.wholeSeries ? &marks : nullptr;
    parts = std::clamp<size_t>(parts, 1, n);
    std::vector<int32_t> counts(parts, 0);
    ForRowParts(n, parts, [&](size_t k, size_t first, size_t last) {
        CountRows(works, plan, first, last, marked, stop, counts[k]);
    });
    if (Stopping(stop))
        return {CountOutcome::End::Stopped, 0};
    int32_t total = 0;
    for (int32_t count : counts)
        total += count;
    if (!plan.wholeSeries)
        return {CountOutcome::End::Counted, total};
    const bool whole = AddWholeSeries(
        works, plan.keyCells, [&](size_t row) { return marks[row] != 0; }, [&](size_t) { ++total; },
        stop);
    if (!whole)
        return {CountOutcome::End::Stopped, 0};
    return {CountOutcome::End::Counted, total};
}

}  // namespace detail

}  // namespace pf
