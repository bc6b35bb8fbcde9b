#pragma once
// The criteria language: alternatives ("!", ",", "|"), groups ("&"), numeric ranges ("-") and
// the whole-criterion "*".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "criteria/folded_text.h"

namespace pf {

// How the texts given to MatchCriterion are written: UTF-8, or the Windows-1251 bytes of the
// catalogue's files.
enum class TextCoding { Utf8, Cp1251 };

// Whether the cell text satisfies the criterion. Both texts are changed in place: the cell comes
// back trimmed of spaces, the criterion trimmed with every "!" and "," turned into "|".
bool MatchCriterion(std::string& cellText, std::string& criterionText, bool numeric,
                    TextCoding coding = TextCoding::Utf8);

// A criterion parsed and case-folded once, for testing many cells: the filter run's form of
// MatchCriterion. The criterion is UTF-8; the cells are the catalogue's Windows-1251 bytes, and
// a cell gives the result MatchCriterion gives for its decoded text. A text alternative with a
// character that Windows-1251 lacks occurs in no cell. Testing a cell allocates
// nothing (a number of more than 64 digits aside).
class CompiledCriterion {
  public:
    // The empty criterion, which holds for every cell.
    CompiledCriterion() = default;
    CompiledCriterion(std::string_view criterionText, bool numeric);

    // The cell is trimmed of spaces for the test; the caller's text is not changed.
    bool Matches(std::string_view cellText) const;
    // For a cell that has no spaces at either end.
    bool MatchesTrimmed(std::string_view cell) const;
    // The same in numeric mode, for a caller that has read the cell's number value already.
    bool MatchesTrimmed(std::string_view cell, double numberValue) const;
    bool Numeric() const { return m_numeric; }
    // No groups: the criterion was empty or only spaces, and holds for every cell.
    bool HoldsForEveryCell() const { return m_groups == 0; }

  private:
    struct Range {
        double low = 0;
        double high = 0;
    };
    bool MatchesNumber(double value) const;
    bool MatchesText(std::string_view cell) const;

    bool m_numeric = false;
    bool m_anyValue = false;  // the whole criterion is "*"
    size_t m_groups = 0;
    std::vector<uint32_t> m_groupEnds;    // one past the last alternative of each group
    std::vector<Range> m_ranges;          // numeric mode, one per alternative
    std::vector<FoldedNeedle> m_needles;  // text mode, one per alternative
};

}  // namespace pf
