#include "catalogue/sort_helpers.h"

#include <algorithm>
#include <numeric>

namespace pf {

// Equivalent to the stable insertion sort by adjacent swaps of strictly ordered keys, in
// O(n log n): the tables can be as long as the library's label list.
void SortTableByColumn(TextTable& table, size_t column, bool descending) {
    const size_t n = table.LastRow();
    if (n < 2)
        return;
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{1});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = CompareByCharacterCode(table.Cell(a, column), table.Cell(b, column));
        return descending ? c > 0 : c < 0;
    });
    // Apply the permutation by swapping rows along its cycles.
    std::vector<size_t> where(n + 1), at(n + 1);
    for (size_t r = 1; r <= n; ++r)
        where[r] = at[r] = r;  // where[orig] = current row of orig
    for (size_t target = 1; target <= n; ++target) {
        const size_t orig = order[target - 1];
        const size_t cur = where[orig];
        if (cur == target)
            continue;
        const size_t displaced = at[target];
        table.SwapRows(target, cur);
        where[orig] = target;
        at[target] = orig;
        where[displaced] = cur;
        at[cur] = displaced;
    }
}

// Kept as the literal insertion sort where an element is "_": that rule is not a comparison,
// so no standard sort gives the same order. Without one, the insertion sort is a stable sort,
// and a broken export that gives one work many thousand authors must not take minutes.
void SortByPrefix(std::vector<std::string>& list, bool descending, size_t prefixLength) {
    const size_t count = list.size();
    if (count < 2)
        return;
    if (std::find(list.begin(), list.end(), "_") == list.end()) {
        std::stable_sort(list.begin(), list.end(), [&](const std::string& a, const std::string& b) {
            const int c = CompareByCharacterCode(std::string_view(a).substr(0, prefixLength),
                                                 std::string_view(b).substr(0, prefixLength));
            return descending ? c > 0 : c < 0;
        });
        return;
    }
    for (size_t i = 1; i < count; ++i) {
        for (size_t j = i; j >= 1; --j) {
            if (list[j] == "_")
                continue;
            const int c =
                CompareByCharacterCode(std::string_view(list[j]).substr(0, prefixLength),
                                       std::string_view(list[j - 1]).substr(0, prefixLength));
            if (descending ? c > 0 : c < 0)
                std::swap(list[j], list[j - 1]);
        }
    }
}

}  // namespace pf
