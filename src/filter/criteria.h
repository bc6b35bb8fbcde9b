#pragma once
// The criteria language: alternatives ("!", ",", "|"), groups ("&"), numeric ranges ("-") and
// the whole-criterion "*".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pf {

// Whether the cell text satisfies the criterion. Both texts are changed in place: the cell comes
// back trimmed of spaces, the criterion trimmed with every "!" and "," turned into "|".
bool MatchCriterion(std::string& cellText, std::string& criterionText, bool numeric);

// A criterion parsed and case-folded once, for testing many cells: the filter run's form of
// MatchCriterion, with the same result for every cell and criterion. Testing allocates nothing.
class CompiledCriterion {
  public:
    // The empty criterion, which holds for every cell.
    CompiledCriterion() = default;
    CompiledCriterion(std::string_view criterionText, bool numeric);

    // The cell is trimmed of spaces for the test; the caller's text is not changed.
    bool Matches(std::string_view cellText) const;
    // No groups: the criterion was empty or only spaces, and holds for every cell.
    bool HoldsForEveryCell() const { return m_groupEnds.empty(); }

  private:
    struct Alternative {
        uint32_t offset = 0;  // the folded text in m_needles (text mode)
        uint32_t length = 0;
        double low = 0;  // the range (numeric mode)
        double high = 0;
    };
    bool GroupHolds(size_t begin, size_t end, std::string_view cell, double value) const;

    bool m_numeric = false;
    bool m_anyValue = false;  // the whole criterion is "*"
    std::string m_needles;
    std::vector<Alternative> m_alternatives;
    std::vector<uint32_t> m_groupEnds;  // one past the last alternative of each group
};

// Whether the case-folded form of text (FoldCase) contains foldedNeedle, without folding text
// into a copy.
bool ContainsFolded(std::string_view text, std::string_view foldedNeedle);

}  // namespace pf
