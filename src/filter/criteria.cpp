/*
 * Decides whether a cell meets a criterion, either parsing it anew on each call (MatchCriterion)
 * or once for many cells (CompiledCriterion). In both, every group must have an alternative that
 * holds, and a text alternative holds when its folded form occurs in the folded cell. The one-call
 * form folds copies and searches them; the compiled one folds the cell character by character in
 * ContainsFolded. FoldUnitAt therefore has to fold exactly as FoldCase does, or the two would give
 * different answers.
 */
#include "filter/criteria.h"

#include <algorithm>

#include "base/text.h"

namespace pf {

namespace {

// "!" and "," are written as "|" before anything is split.
void RewriteSeparators(std::string& criterion) {
    std::replace(criterion.begin(), criterion.end(), '!', '|');
    std::replace(criterion.begin(), criterion.end(), ',', '|');
}

void TrimInPlace(std::string& s) {
    const std::string_view trimmed = TrimSpaces(s);
    if (trimmed.size() == s.size())
        return;
    // An empty view need not point into s, so no offset is computed from it.
    const size_t begin = trimmed.empty() ? 0 : static_cast<size_t>(trimmed.data() - s.data());
    s = s.substr(begin, trimmed.size());
}

struct Range {
    double low = 0;
    double high = 0;
};

// The ends come from the first and the last piece between dashes; a piece with no number is 0.
Range ReadRange(std::string_view alternative) {
    // "3-7-12" gives 3 and 12, and "12" alone gives 12 for both ends. AlternativeHolds must read
    // its ends the same way.
    const size_t firstDash = alternative.find('-');
    if (firstDash == std::string_view::npos) {
        const double v = NumberValue(alternative);
        return {v, v};
    }
    const size_t lastDash = alternative.rfind('-');
    return {NumberValue(alternative.substr(0, firstDash)),
            NumberValue(alternative.substr(lastDash + 1))};
}

bool AlternativeHolds(std::string_view cell, std::string_view alternative, bool numeric) {
    if (numeric) {
        // The first and last pieces are the ends; without a dash they are the same piece, so low
        // equals high.
        const std::vector<std::string_view> ends = Split(alternative, '-');
        const double low = NumberValue(ends.front());
        const double high = NumberValue(ends.back());
        const double value = NumberValue(cell);
        return low <= value && value <= high;
    }
    // Without this an empty alternative would be found in an empty cell.
    if (cell.empty())
        return false;
    return FoldCase(cell).find(FoldCase(TrimSpaces(alternative))) != std::string::npos;
}

// One character of a text and its lower-case form, as FoldCaseInPlace reads the text: a lead
// byte 0xD0 or 0xD2 always takes the next byte with it.
struct FoldedUnit {
    size_t width;
    // The second byte counts only when width is 2. Folding keeps the width, so an offset in the
    // text is the same offset in its folded form.
    char bytes[2];
};

inline FoldedUnit FoldUnitAt(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z')
        return {1, {static_cast<char>(c + 32), 0}};
    // A lead byte that ends the text has no partner and stands alone, unchanged. Other bytes also
    // pass one at a time.
    if ((c != 0xD0 && c != 0xD2) || i + 1 >= s.size())
        return {1, {static_cast<char>(c), 0}};
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    unsigned f0 = c, f1 = c1;
    // Small letters do not all share the capitals' lead byte: D0 90 becomes D0 B0, but D0 A0
    // becomes D1 80 and D0 81 becomes D1 91. Second bytes from B0 up are left as they are.
    if (c == 0xD0) {
        if (c1 >= 0x80 && c1 <= 0x8F) {
            f0 = 0xD1;
            f1 = c1 + 0x10;
        } else if (c1 >= 0x90 && c1 <= 0x9F) {
            f1 = c1 + 0x20;
        } else if (c1 >= 0xA0 && c1 <= 0xAF) {
            f0 = 0xD1;
            f1 = c1 - 0x20;
        }
    } else if (c1 == 0x90) {
        f1 = 0x91;
    }
    return {2, {static_cast<char>(f0), static_cast<char>(f1)}};
}

// Whether the folded text, read from byte `skip` of the character at i on, begins with needle.
bool FoldedStartsWith(std::string_view text, size_t i, size_t skip, std::string_view needle) {
    // Counts the needle bytes matched so far, across characters.
    size_t j = 0;
    FoldedUnit unit = FoldUnitAt(text, i);
    for (;;) {
        for (size_t k = skip; k < unit.width; ++k, ++j) {
            // The needle may end in the middle of a two-byte character, which is still a match.
            if (j == needle.size())
                return true;
            if (unit.bytes[k] != needle[j])
                return false;
        }
        // Asked before moving on, so that a needle ending exactly with the text is not refused
        // below.
        if (j == needle.size())
            return true;
        i += unit.width;
        if (i >= text.size())
            return false;
        unit = FoldUnitAt(text, i);
        // Only the first character can be entered at its second byte.
        skip = 0;
    }
}

}  // namespace

bool ContainsFolded(std::string_view text, std::string_view needle) {
    const size_t m = needle.size();
    const size_t n = text.size();
    if (m == 0)
        return true;
    if (m > n)
        return false;
    const char first = needle[0];
    const char second = m > 1 ? needle[1] : 0;
    // Folding keeps the length, so a start with fewer than m bytes left can be ruled out without
    // folding them.
    for (size_t i = 0; i + m <= n;) {
        const FoldedUnit unit = FoldUnitAt(text, i);
        // Most starts fail on the character already folded here, so they are settled at once.
        if (unit.bytes[0] == first && (unit.width == 1 || m == 1 || unit.bytes[1] == second) &&
            FoldedStartsWith(text, i, 0, needle))
            return true;
        // A byte search in a folded copy could also hit the second byte of a character, so that
        // start is tried too: the text D0 90 folds to D0 B0, and the needle B0 is found at offset
        // 1.
        if (unit.width == 2 && i + 1 + m <= n && unit.bytes[1] == first &&
            FoldedStartsWith(text, i, 1, needle))
            return true;
        // Steps by whole characters; from the middle of a pair, the second byte could be taken for
        // a lead byte and folded wrongly.
        i += unit.width;
    }
    return false;
}

bool MatchCriterion(std::string& cellText, std::string& criterionText, bool numeric) {
    TrimInPlace(cellText);
    TrimInPlace(criterionText);
    // All changes to criterionText must be done before the loops, whose pieces are views into it.
    RewriteSeparators(criterionText);
    if (criterionText.empty())
        return true;
    const bool anyValue = criterionText == "*";
    bool result = true;
    for (const std::string_view group : Split(criterionText, '&')) {
        bool holds = false;
        for (const std::string_view alternative : Split(group, '|')) {
            // A whole "*" asks only for a cell that is not empty, in numeric mode too.
            holds = anyValue ? !cellText.empty() : AlternativeHolds(cellText, alternative, numeric);
            if (holds)
                break;
        }
        // A failed group settles the result, though the remaining groups are still gone through.
        if (!holds)
            result = false;
    }
    return result;
}

CompiledCriterion::CompiledCriterion(std::string_view criterionText, bool numeric)
    : m_numeric(numeric) {
    std::string criterion(TrimSpaces(criterionText));
    RewriteSeparators(criterion);
    if (criterion.empty())
        return;
    m_anyValue = criterion == "*";
    for (const std::string_view group : Split(criterion, '&')) {
        for (const std::string_view alternative : Split(group, '|')) {
            Alternative a;
            if (numeric) {
                const Range range = ReadRange(alternative);
                a.low = range.low;
                a.high = range.high;
            } else {
                const std::string folded = FoldCase(TrimSpaces(alternative));
                // Stored as an offset because m_needles may move as it grows, and criterion is
                // gone after the constructor. "ab|c&d" gives m_needles "abcd", offsets 0, 2 and 3,
                // and group ends {2, 3}.
                a.offset = static_cast<uint32_t>(m_needles.size());
                a.length = static_cast<uint32_t>(folded.size());
                m_needles += folded;
            }
            m_alternatives.push_back(a);
        }
        m_groupEnds.push_back(static_cast<uint32_t>(m_alternatives.size()));
    }
}

// Tests the alternatives from begin up to, but not including, end. Numeric mode reads only value,
// text mode only cell. An empty text alternative holds here for any cell, so Matches has to refuse
// empty cells beforehand.
bool CompiledCriterion::GroupHolds(size_t begin, size_t end, std::string_view cell,
                                   double value) const {
    for (size_t k = begin; k < end; ++k) {
        const Alternative& a = m_alternatives[k];
        const bool holds =
            m_numeric
                ? a.low <= value && value <= a.high
                : ContainsFolded(cell, std::string_view(m_needles).substr(a.offset, a.length));
        if (holds)
            return true;
    }
    return false;
}

bool CompiledCriterion::Matches(std::string_view cellText) const {
    if (m_groupEnds.empty())
        return true;
    const std::string_view cell = TrimSpaces(cellText);
    // One test answers two cases: for "*" the result is whether the cell has text, and for a text
    // criterion with an empty cell it is false.
    if (m_anyValue || (!m_numeric && cell.empty()))
        return !cell.empty();
    // Read once here, as every group compares the same number.
    const double value = m_numeric ? NumberValue(cell) : 0;
    size_t begin = 0;
    for (const uint32_t end : m_groupEnds) {
        if (!GroupHolds(begin, end, cell, value))
            return false;
        begin = end;
    }
    return true;
}

}  // namespace pf
