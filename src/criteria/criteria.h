#pragma once
// The criteria language: alternatives ("!", ",", "|"), groups ("&"), numeric ranges ("-") and
// the whole-criterion "*".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "criteria/folded_text.h"

namespace pf {

// The criterion as the language reads it: trimmed of spaces, every "!" and "," written as "|".
// The country picker writes its entries back in this form, and the rebuild joins them so.
void NormalizeCriterion(std::string& criterion);

// A criterion parsed and case-folded once: the one matcher of the language, for the filter's
// many cells and for a single text alike. The criterion is UTF-8; the catalogue's cells are
// its Windows-1251 bytes. A text alternative with a character that Windows-1251 lacks occurs in
// no cell. Testing a catalogue cell allocates nothing (a number of more than 64 digits aside).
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
    // A UTF-8 text (a field's text, a command-line argument) instead of catalogue bytes, where
    // a letter that Windows-1251 lacks may stand, and be looked for too.
    bool MatchesText(std::string_view utf8Text) const;
    bool Numeric() const { return m_numeric; }
    // No groups: the criterion was empty or only spaces, and holds for every cell.
    bool HoldsForEveryCell() const { return m_groups == 0; }

  private:
    struct Range {
        double low = 0;
        double high = 0;
    };
    bool MatchesNumber(double value) const;
    // Every group has an alternative k for which found(k) holds.
    template <class Found>
    bool EveryGroupHas(const Found& found) const;

    bool m_numeric = false;
    bool m_anyValue = false;  // the whole criterion is "*"
    size_t m_groups = 0;
    std::vector<uint32_t> m_groupEnds;    // one past the last alternative of each group
    std::vector<Range> m_ranges;          // numeric mode, one per alternative
    std::vector<FoldedNeedle> m_needles;  // text mode, one per alternative
    // For a UTF-8 text: the folded alternatives that no Windows-1251 bytes can hold (empty for
    // the others).
    std::vector<std::string> m_lettersBeyond;
};

}  // namespace pf
