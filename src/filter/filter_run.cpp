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

bool MeetsPair(WorkTable& works, size_t row, const PreparedPair& pair) {
    std::string_view cell = works.Raw(row, pair.column);
    if (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '))
        cell = works.TrimCell(row, pair.column);
    return MeetsPairCell(cell, pair);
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
// touch only that row's cells and count, so rows may be taken in any order and in parallel.
// Going row by row also reads the cells of a work together, where they lie in the buffer.
void ApplyPreparedPairs(WorkTable& works, const std::vector<PreparedPair>& pairs) {
    const size_t n = works.WorkCount();
    if (pairs.empty() || n == 0)
        return;
    ForRowParts(n, WorkerCount(n), [&](size_t, size_t first, size_t last) {
        ApplyPreparedPairsToRows(works, pairs, first, last);
    });
}

// The counting: the run's tests on views of the cells, so nothing of the catalogue changes.
struct CountPlan {
    std::vector<PreparedPair> pairs;
    std::optional<Date> firstDate, lastDate;  // both set when the date criterion takes part
    bool dateActive = false;
    bool wholeSeries = false;  // and some criterion took part
    // The run leaves the cells of a tested column trimmed; the series keys read them so.
    bool authorsTrimmed = false, seriesTrimmed = false;
};

constexpr size_t kRowsBetweenStopChecks = 4096;

bool Stopping(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

bool MeetsPlan(const WorkTable& works, size_t row, const CountPlan& plan) {
    for (const PreparedPair& pair : plan.pairs) {
        if (!MeetsPairCell(TrimSpaces(works.Raw(row, pair.column)), pair))
            return false;
    }
    if (!plan.dateActive)
        return true;
    const std::optional<Date> added = ParseDate(works.Raw(row, Added));
    return added && *plan.firstDate <= *added && *added <= *plan.lastDate;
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

std::string_view SeriesKeyPart(const WorkTable& works, size_t row, Column column, bool trimmed) {
    const std::string_view cell = works.Raw(row, column);
    return trimmed ? TrimSpaces(cell) : cell;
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
            const std::optional<Date> added = ParseDate(works.Raw(row, Added));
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
        const std::string_view series = works.Raw(row, Series);
        if (counts[row] == active && !series.empty())
            selected.emplace(works.Raw(row, Authors), series);
    }
    if (selected.empty())
        return;
    for (size_t row = 1; row <= n; ++row) {
        PrefetchCell(works, row + kPrefetchRows, Series);
        PrefetchCell(works, row + kPrefetchRows, Authors);
        const std::string_view series = works.Raw(row, Series);
        if (counts[row] < active && !series.empty() &&
            selected.contains(SeriesKey(works.Raw(row, Authors), series)))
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
    ApplyPreparedPairs(catalogue.works, pairs);
    ApplyAddedCriterion(catalogue, *firstDate, *lastDate);
    if (wholeSeries)
        ApplySerieAll(catalogue);
    UserMessage report = ReportMatches(catalogue);
    return FilterOutcome{true, std::move(report), catalogue.filter.matchTotal};
}

CountOutcome CountMatches(const Catalogue& catalogue, const Criteria& criteria,
                          const std::atomic<bool>* stop) {
    if (CheckAddedDates(criteria))
        return {CountOutcome::End::WrongDates, 0};
    CountPlan plan;
    int16_t active = 0;
    PreparePairs(active, criteria, plan.pairs);
    for (const PreparedPair& pair : plan.pairs) {
        plan.authorsTrimmed = plan.authorsTrimmed || pair.column == Authors;
        plan.seriesTrimmed = plan.seriesTrimmed || pair.column == Series;
    }
    if (!criteria.dateAddedBegin.empty() || !criteria.dateAddedEnd.empty()) {
        ++active;
        plan.dateActive = true;
        plan.firstDate = ParseDate(criteria.dateAddedBegin.empty() ? kFirstAddedDefault
                                                                   : criteria.dateAddedBegin);
        plan.lastDate =
            ParseDate(criteria.dateAddedEnd.empty() ? kLastAddedDefault : criteria.dateAddedEnd);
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
    const size_t parts = WorkerCount(n);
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

    std::unordered_set<SeriesKey, SeriesKeyHash> selected;
    for (size_t row = 1; row <= n; ++row) {
        if (marks[row] == 0)
            continue;
        const std::string_view series = SeriesKeyPart(works, row, Series, plan.seriesTrimmed);
        if (!series.empty())
            selected.emplace(SeriesKeyPart(works, row, Authors, plan.authorsTrimmed), series);
    }
    if (selected.empty())
        return {CountOutcome::End::Counted, total};
    for (size_t row = 1; row <= n; ++row) {
        if (row % kRowsBetweenStopChecks == 0 && Stopping(stop))
            return {CountOutcome::End::Stopped, 0};
        if (marks[row] != 0)
            continue;
        const std::string_view series = SeriesKeyPart(works, row, Series, plan.seriesTrimmed);
        if (!series.empty() &&
            selected.contains(
                SeriesKey(SeriesKeyPart(works, row, Authors, plan.authorsTrimmed), series)))
            ++total;
    }
    return {CountOutcome::End::Counted, total};
}

}  // namespace pf
