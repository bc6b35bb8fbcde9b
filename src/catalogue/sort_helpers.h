#pragma once
// The two stable sorts of the rebuild, over Windows-1251 bytes. Keys compare by character code
// (Unicode code point, case-sensitive, no locale): upper-case before lower-case letters, Latin
// before Cyrillic, a text before every longer text that starts with it.

#include <string>
#include <vector>

#include "base/cp1251.h"
#include "catalogue/text_table.h"

namespace pf {

// Sorts rows 1 to n of the table by one column, moving whole rows; row 0 never moves.
void SortTableByColumn(TextTable& table, size_t column, bool descending);

// Sorts the list by the first prefixLength characters of each element. An element that is
// exactly "_" is never moved in front of the element before it.
void SortByPrefix(std::vector<std::string>& list, bool descending, size_t prefixLength);

// Character-code order of two texts.
inline int CompareByCharacterCode(std::string_view a, std::string_view b) {
    return cp1251::Compare(a, b);
}

}  // namespace pf
