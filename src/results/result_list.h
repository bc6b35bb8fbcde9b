#pragma once
// The result list: the works of the last filter run, at most ResultLimit of them shown, in eight
// lists that each keep their own order, and the lines the window shows for them. Over the limit
// a sort orders the whole selection and shows its first ResultLimit.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sink.h"
#include "catalogue/catalogue.h"
#include "config/settings.h"
#include "results/sort_keys.h"

namespace pf {

inline constexpr size_t ResultLimit = 10000;
inline constexpr std::string_view kResultLimitWarning =
    "Филтрирането даде повече от 10000 резултата.\r\nСписъкът е ограничен до 10000 заглавия.\r\n"
    "Сортирането подрежда всички резултати и показва първите 10000 от тях.";
inline constexpr std::string_view kResultLimitTitle = "Филтър";
inline constexpr std::string_view kResultWindowTitle = "Резултат от филтрирането";

// The extensions the window offers for opening a work, in their order.
inline constexpr std::array<std::string_view, 8> kReadingExtensions = {
    ".fb2", ".epub", ".mobi", ".txt", ".doc", ".docx", ".rtf", ".pdf"};

// The list template editor.
inline constexpr std::string_view kListTemplateKey = "LogFormat";
inline constexpr std::string_view kListTemplatePrompt = "Оформление на имената за списък:";
inline constexpr std::string_view kListTemplateTitle = "Оформление";

class ResultList {
  public:
    ResultList() = default;
    // One entry per row given (the whole selection, in work-number order), in that order, in
    // all eight lists; rows past ResultLimit are not shown but kept for the sorts. Rating keys
    // use the decimal separator. The table is read again by the sorts over the limit.
    ResultList(const WorkTable& table, const std::vector<size_t>& rows,
               std::string decimalSeparator);

    size_t Count() const { return m_lists[0].size(); }
    // More rows were given than are shown.
    bool OverLimit() const { return m_selection != nullptr; }
    // The option last clicked; none before the first click.
    std::optional<SortOption> Checked() const { return m_checked; }
    // A click on the option: its list is sorted from its own last order, the others keep theirs.
    // Over the limit the list is the first ResultLimit of the whole selection in that order.
    void SortBy(SortOption option);
    // The two halves of SortBy over the limit, for a window that sorts on a worker: the work
    // that gives the first rows of the whole selection in the option's order (it reads the
    // table and its own share of the selection, not the list), then that order shown.
    std::function<std::vector<size_t>()> WholeSelectionOrder(SortOption option) const;
    void ShowOrder(SortOption option, const std::vector<size_t>& rows);

    const SortKeyList& List(SortOption option) const { return m_lists[option]; }
    // The list the window shows: that of the checked option, list 0 before any click.
    const SortKeyList& Shown() const { return m_lists[m_checked.value_or(ByAuthor)]; }
    // The work (its row) on line `position` of the shown list, counted from 0.
    std::optional<size_t> RowAt(size_t position) const;

  private:
    const WorkTable* m_table = nullptr;
    std::array<SortKeyList, kSortOptionCount> m_lists;
    std::shared_ptr<const std::vector<size_t>> m_selection;  // every row, when more than shown
    std::optional<SortOption> m_checked;
    std::string m_separator;
};

// The selected rows in work-number order, at most `limit` of them; *more tells whether further
// selected rows follow.
std::vector<size_t> SelectedRows(const Catalogue& catalogue, size_t limit, bool* more = nullptr);

// Opening the window: the lists of the first ResultLimit selected works by work number, the
// whole selection kept for the sorts. When more works are selected the sink is told the limit
// warning, once.
ResultList OpenResultList(const Catalogue& catalogue, std::string decimalSeparator, Sink& sink);

// The list template: "LogFormat" of the user INI file, ListTemplate when absent.
std::string StoredListTemplate(std::string_view userIniPath);

// FillList: one line per entry of the shown list, in its order, expanded from the stored list
// template without normalizing.
std::vector<std::string> FillList(const ResultList& list, Catalogue& catalogue,
                                  const Settings& settings);

// The answer of the template editor. An empty answer (a cancelled box too) changes nothing and
// gives false; otherwise it is stored as "LogFormat" and the list is to be filled again (true).
Result<bool> ApplyListTemplateAnswer(std::string_view userIniPath, std::string_view answer);

}  // namespace pf
