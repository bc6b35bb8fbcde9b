/*
 * Decides in a plain, direct way whether a cell's text meets a search criterion. MatchCriterion
 * trims both texts, brings the separators to one form and splits the criterion into groups at "&",
 * all of which must hold; a group holds when one of its "|" alternatives does. For numbers,
 * "1-3,7&2-9" accepts 7 but not 1, which fails the second group.
 */
#include "support/criterion_reference.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "criteria/folded_text.h"

namespace pf::test {
namespace {

void TrimInPlace(std::string& s) {
    const std::string_view trimmed = TrimSpaces(s);
    if (trimmed.size() == s.size())
        return;
    // An empty result needn't point into s, so its offset isn't computed.
    const size_t begin = trimmed.empty() ? 0 : static_cast<size_t>(trimmed.data() - s.data());
    s = s.substr(begin, trimmed.size());
}

// Calls visit(part) for the parts of text between separators, as Split gives them.
template <class Visit>
void ForEachPart(std::string_view text, char separator, Visit&& visit) {
    // Empty text still gives one empty part.
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        visit(text.substr(start,
                          end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

bool AlternativeHolds(std::string_view cell, std::string_view alternative, bool numeric,
                      TextCoding coding) {
    if (numeric) {
        // A single number is both ends of its range: "5" means 5 to 5.
        const std::vector<std::string_view> ends = Split(alternative, '-');
        const double low = NumberValue(ends.front());
        const double high = NumberValue(ends.back());
        const double value = NumberValue(cell);
        return low <= value && value <= high;
    }
    if (cell.empty())
        return false;
    if (coding == TextCoding::Cp1251)
        return ContainsIgnoringCase(cell, TrimSpaces(alternative));
    return FoldCase(cell).find(FoldCase(TrimSpaces(alternative))) != std::string::npos;
}

}  // namespace

// Both strings are changed for the caller too. An empty criterion accepts any cell, even an empty
// one.
bool MatchCriterion(std::string& cellText, std::string& criterionText, bool numeric,
                    TextCoding coding) {
    TrimInPlace(cellText);
    TrimInPlace(criterionText);
    std::replace(criterionText.begin(), criterionText.end(), '!', '|');
    std::replace(criterionText.begin(), criterionText.end(), ',', '|');
    if (criterionText.empty())
        return true;
    // Only a "*" standing alone means "not empty"; in "*|a" it is ordinary text.
    const bool anyValue = criterionText == "*";
    bool result = true;
    ForEachPart(criterionText, '&', [&](std::string_view group) {
        bool holds = false;
        ForEachPart(group, '|', [&](std::string_view alternative) {
            if (!holds)
                holds = anyValue ? !cellText.empty()
                                 : AlternativeHolds(cellText, alternative, numeric, coding);
        });
        if (!holds)
            result = false;
    });
    return result;
}

}  // namespace pf::test
