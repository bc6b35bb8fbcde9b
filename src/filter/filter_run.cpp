#include "filter/filter_run.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/date.h"
#include "base/text.h"
#include "config/criteria_fields.h"
#include "criteria/criteria.h"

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
        __builtin_prefetch(works.Cell(row, column).data());
#else
    (void)works, (void)row, (void)column;
#endif
}

bool IsWrongDate(std::string_view field) {
    return !field.empty() && !ParseDate(field);
}

using SeriesKey = std::pair<std::string_view, std::string_view>;  // Authors, Series

struct SeriesKeyHash {
    size_t operator()(const SeriesKey& key) const {
        const size_t a = std::hash<std::string_view>()(key.first);
        const size_t b = std::hash<std::string_view>()(key.second);
        return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    }
};

// A filled criterion pair, compiled for the run.
struct PreparedPair {
    CompiledCriterion include;
    CompiledCriterion except;
    bool testInclude;
    bool testExcept;
    Column column;
};

// Counts the pair when either text is filled and keeps it for the run.
void PreparePair(Catalogue& catalogue, std::string_view includeText, std::string_view exceptText,
                 Column column, bool numeric, std::vector<PreparedPair>& pairs) {
    if (includeText.empty() && exceptText.empty())
        return;
    ++catalogue.filter.activeCriteria;
    pairs.push_back(PreparedPair{CompiledCriterion(includeText, numeric),
                                 CompiledCriterion(exceptText, numeric), !includeText.empty(),
                                 !exceptText.empty(), column});
}

bool MeetsPair(WorkTable& works, size_t row, const PreparedPair& pair) {
    std::string_view cell = works.Cell(row, pair.column);
    if (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '))
        cell = works.TrimCell(row, pair.column);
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

void ApplyPreparedPairsToRows(WorkTable& works, const std::vector<PreparedPair>& pairs,
                              size_t first, size_t last) {
    std::vector<int32_t>& counts = works.MatchCounts();
    for (size_t row = first; row <= last; ++row) {
        int32_t met = 0;
        for (const PreparedPair& pair : pairs)
            met += MeetsPair(works, row, pair) ? 1 : 0;
        counts[row] += met;
    }
}

// A catalogue of the library's size takes one thread; a very large one is shared out.
constexpr size_t kRowsPerWorker = 200'000;
constexpr size_t kMostWorkers = 8;

size_t WorkerCount(size_t rows) {
    const size_t hardware = std::max<size_t>(1, std::thread::hardware_concurrency());
    return std::clamp<size_t>(rows / kRowsPerWorker, 1, std::min(hardware, kMostWorkers));
}

// Every pair is tested on every row, as if the pairs ran one after another: a row's tests
// touch only that row's cells and count, so rows may be taken in any order and in parallel.
// Going row by row also reads the cells of a work together, where they lie in the buffer.
void ApplyPreparedPairs(WorkTable& works, const std::vector<PreparedPair>& pairs) {
    const size_t n = works.WorkCount();
    if (pairs.empty() || n == 0)
        return;
    const size_t parts = WorkerCount(n);
    const size_t share = n / parts;
    std::vector<std::thread> workers;
    for (size_t k = 1; k < parts; ++k) {
        const size_t first = 1 + k * share;
        const size_t last = k + 1 == parts ? n : (k + 1) * share;
        try {
            workers.emplace_back(ApplyPreparedPairsToRows, std::ref(works), std::cref(pairs), first,
                                 last);
        } catch (const std::system_error&) {
            ApplyPreparedPairsToRows(works, pairs, first, last);  // no thread to be had
        }
    }
    ApplyPreparedPairsToRows(works, pairs, 1, share);
    for (std::thread& worker : workers)
        worker.join();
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
    PreparePair(catalogue, includeText, exceptText, column, numeric, pairs);
    ApplyPreparedPairs(catalogue.works, pairs);
}

void ApplyAddedCriterion(Catalogue& catalogue, std::string& firstDate, std::string& lastDate) {
    if (firstDate.empty() && lastDate.empty())
        return;
    const int16_t active = ++catalogue.filter.activeCriteria;
    if (firstDate.empty())
        firstDate = kFirstAddedDefault;
    if (lastDate.empty())
        lastDate = kLastAddedDefault;
    const std::optional<Date> first = ParseDate(firstDate);
    const std::optional<Date> last = ParseDate(lastDate);
    // A wrong date is refused before a run; called alone with one, no work meets it.
    if (first && last) {
        WorkTable& works = catalogue.works;
        std::vector<int32_t>& counts = works.MatchCounts();
        const size_t n = works.WorkCount();
        for (size_t row = 1; row <= n; ++row) {
            if (counts[row] != active - 1)
                continue;
            // An empty Added cell, or one that holds no date, does not meet the criterion.
            const std::optional<Date> added = ParseDate(works.Cell(row, Added));
            if (added && *first <= *added && *added <= *last)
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
    WorkTable& works = catalogue.works;
    std::vector<int32_t>& counts = works.MatchCounts();
    const size_t n = works.WorkCount();
    std::unordered_set<SeriesKey, SeriesKeyHash> selected;
    for (size_t row = 1; row <= n; ++row) {
        const std::string_view series = works.Cell(row, Series);
        if (counts[row] == active && !series.empty())
            selected.emplace(works.Cell(row, Authors), series);
    }
    if (selected.empty())
        return;
    for (size_t row = 1; row <= n; ++row) {
        PrefetchCell(works, row + kPrefetchRows, Series);
        PrefetchCell(works, row + kPrefetchRows, Authors);
        const std::string_view series = works.Cell(row, Series);
        if (counts[row] < active && !series.empty() &&
            selected.contains(SeriesKey(works.Cell(row, Authors), series)))
            counts[row] = active;
    }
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
    if (std::optional<UserMessage> wrong = CheckAddedDates(criteria))
        return FilterOutcome{false, std::move(*wrong), catalogue.filter.matchTotal};
    catalogue.filter.activeCriteria = 0;
    ResetMatchCounts(catalogue);
    // Each pair adds its own one to a work's count, so their order does not matter; the date
    // range reads the count of all of them, and the whole series the count of everything.
    std::vector<PreparedPair> pairs;
    std::string* firstDate = nullptr;
    std::string* lastDate = nullptr;
    bool wholeSeries = false;
    for (const CriterionField& field : CriterionFields()) {
        switch (field.kind) {
            case FieldKind::Text:
            case FieldKind::Number:
                if (field.role == FieldRole::Include) {
                    const CriterionField* except = ExceptFieldOf(field);
                    PreparePair(
                        catalogue, criteria.*field.text,
                        except ? std::string_view(criteria.*except->text) : std::string_view(),
                        field.column, field.kind == FieldKind::Number, pairs);
                }
                break;
            case FieldKind::Date:
                if (field.role == FieldRole::FirstDate)
                    firstDate = &(criteria.*field.text);
                else
                    lastDate = &(criteria.*field.text);
                break;
            case FieldKind::Check:
                wholeSeries = criteria.*field.check;
                break;
        }
    }
    ApplyPreparedPairs(catalogue.works, pairs);
    ApplyAddedCriterion(catalogue, *firstDate, *lastDate);
    if (wholeSeries)
        ApplySerieAll(catalogue);
    UserMessage report = ReportMatches(catalogue);
    return FilterOutcome{true, std::move(report), catalogue.filter.matchTotal};
}

}  // namespace pf
