/*
 * Keeps a selection as one list of rows and sort keys per sort option. Within the limit SortBy
 * sorts one list in place; over it, the whole kept selection is ordered and the list refilled with
 * the first rows. The lines of the window are not stored: FillList expands them from the shown
 * list. The table is held by pointer, so it must outlive the list and any work WholeSelectionOrder
 * gave out.
 */
#include "results/result_list.h"

#include <limits>

#include "config/ini.h"
#include "filter/filter_run.h"
#include "naming/templates.h"

namespace pf {

ResultList::ResultList(const WorkTable& table, const std::vector<size_t>& rows,
                       std::string decimalSeparator)
    : m_table(&table), m_separator(std::move(decimalSeparator)) {
    // 12000 rows give 10000 entries, 300 rows give 300.
    const size_t n = std::min(rows.size(), ResultLimit);
    const std::vector<size_t> shown(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
    for (size_t option = 0; option < kSortOptionCount; ++option)
        ShowOrder(static_cast<SortOption>(option), shown);
    // ShowOrder marks its option as checked, so the loop leaves the last one marked; this restores
    // the state before any click.
    m_checked.reset();
    // OverLimit reads this pointer, so it must stay null when everything is shown.
    if (rows.size() > ResultLimit)
        m_selection = std::make_shared<const std::vector<size_t>>(rows);
}

void ResultList::SortBy(SortOption option) {
    if (OverLimit()) {
        ShowOrder(option, WholeSelectionOrder(option)());
        return;
    }
    SortForOption(m_lists[option], option, m_separator);
    m_checked = option;
}

std::function<std::vector<size_t>()> ResultList::WholeSelectionOrder(SortOption option) const {
    // Each list is sorted by its own key alone, so sorting the selection from work-number
    // order gives what sorting the list from its own last order would.
    return [table = m_table, selection = m_selection, option, separator = m_separator] {
        if (selection == nullptr)
            return std::vector<size_t>();
        return SortRows(*table, *selection, option, separator, ResultLimit);
    };
}

void ResultList::ShowOrder(SortOption option, const std::vector<size_t>& rows) {
    SortKeyList& list = m_lists[option];
    // The keys are made anew from the table, because rows that were not shown before have none in
    // the list.
    list.clear();
    list.reserve(rows.size());
    for (size_t row : rows)
        list.push_back({row, SortKeyOf(*m_table, row, option, m_separator)});
    m_checked = option;
}

std::optional<size_t> ResultList::RowAt(size_t position) const {
    const SortKeyList& shown = Shown();
    if (position >= shown.size())
        return std::nullopt;
    return shown[position].row;
}

std::vector<size_t> SelectedRows(const Catalogue& catalogue, size_t limit, bool* more) {
    std::vector<size_t> rows;
    if (more)
        *more = false;
    const size_t n = catalogue.works.WorkCount();
    // The smaller of the two is reserved, since OpenResultList passes the largest size_t as limit.
    rows.reserve(std::min(limit, n));
    for (size_t row = 1; row <= n; ++row) {
        if (!IsSelected(catalogue, row))
            continue;
        // Tested before the push, so *more needs a further selected row: with limit 3, three
        // selected rows leave it false and a fourth sets it.
        if (rows.size() == limit) {
            if (more)
                *more = true;
            break;
        }
        rows.push_back(row);
    }
    return rows;
}

ResultList OpenResultList(const Catalogue& catalogue, std::string decimalSeparator, Sink& sink) {
    const std::vector<size_t> rows = SelectedRows(catalogue, std::numeric_limits<size_t>::max());
    // Counted from the table rather than taken from MatchTotal, so the warning cannot disagree
    // with the list.
    if (rows.size() > ResultLimit) {
        sink.Tell({std::string(kResultLimitWarning), std::string(kResultLimitTitle),
                   MessageIcon::Exclamation});
    }
    return ResultList(catalogue.works, rows, std::move(decimalSeparator));
}

std::string StoredListTemplate(std::string_view userIniPath) {
    return INIRead(userIniPath, kSettingsSection, kListTemplateKey, ListTemplate);
}

std::vector<std::string> FillList(const ResultList& list, Catalogue& catalogue,
                                  const Settings& settings) {
    // Read once per fill, so all lines share one template.
    const std::string nameTemplate = StoredListTemplate(catalogue.UserIniPath());
    std::vector<std::string> lines;
    lines.reserve(list.Count());
    for (const SortEntry& entry : list.Shown())
        lines.push_back(ExpandTemplate(catalogue, settings, entry.row, nameTemplate, false));
    return lines;
}

Result<bool> ApplyListTemplateAnswer(std::string_view userIniPath, std::string_view answer) {
    if (answer.empty())
        return false;
    if (Status written = INIWrite(userIniPath, kSettingsSection, kListTemplateKey, answer);
        !written)
        return written.error();
    return true;
}

}  // namespace pf
