#pragma once
// The eight sort keys of the result list and the two sorts over them. Both sorts are stable and
// give the order of an insertion sort by adjacent swaps of strictly ordered keys, in O(n log n).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/work_table.h"

namespace pf {

// The option buttons optSort(0) to optSort(7), in their order.
enum SortOption : size_t {
    ByAuthor = 0,
    ByTitle = 1,
    BySeries = 2,
    ByLabel = 3,
    ByYear = 4,
    ByForm = 5,
    ByRating = 6,
    ByAdded = 7,
};
inline constexpr size_t kSortOptionCount = 8;

inline constexpr std::array<std::string_view, kSortOptionCount> kSortCaptions = {
    "Име на автор", "Заглавие", "Име на поредица", "Етикет",
    "Година",       "Форма",    "Оценка",          "Дата на добавяне",
};

// One entry: the work (its row, which is its work number) and its key for one option.
struct SortEntry {
    size_t row = 0;
    std::string key;
    bool operator==(const SortEntry&) const = default;
};
using SortKeyList = std::vector<SortEntry>;

// The key text of a row for one option, in Windows-1251 as the table holds it. Rating keys are
// written with the user's decimal separator, year keys with "."; each list reads its keys back in
// the format it wrote them.
std::string SortKeyOf(const WorkTable& table, size_t row, SortOption option,
                      std::string_view decimalSeparator);

// A number as decimal text: no exponent, no trailing zeros, the given separator.
std::string KeyNumberText(double value, std::string_view decimalSeparator);
// The number of a key written by KeyNumberText with that separator, in single precision.
float KeyNumberValue(std::string_view key, std::string_view decimalSeparator);

// Ascending by the first count characters of the keys, ordinal (by character code).
void SortByText(SortKeyList& list, size_t count);
// Descending by the number value of the keys in single precision.
void SortByNumber(SortKeyList& list, std::string_view decimalSeparator);

// The positions of the Windows-1251 keys in ascending character-code order, equal keys in their
// order; only the first `limit` of them (all when limit is not below the count). Long lists are
// sorted on several threads.
std::vector<size_t> TextOrder(const std::vector<std::string_view>& keys, size_t limit);
// The same for numbers, larger first.
std::vector<size_t> NumberOrder(const std::vector<float>& values, size_t limit);

// The rows, given in work-number order, in the order the window's list of `option` has after a
// click on it; only the first `limit` of them. No key text is built but the series': text keys
// are read from the cells where they are sorted, numbers are read back without their text
// where that gives the same value.
std::vector<size_t> SortRows(const WorkTable& table, const std::vector<size_t>& rows,
                             SortOption option, std::string_view decimalSeparator, size_t limit);

// How the window sorts list `option`: by text over 50 or 10 characters, or by number.
void SortForOption(SortKeyList& list, SortOption option, std::string_view decimalSeparator);

}  // namespace pf
