/*
 * Parses a criterion once into groups of alternatives and tests cells against it: a cell meets it
 * when every group has an alternative that holds. The constructor lays the alternatives of all
 * groups end to end, as ranges in numeric mode or as folded needles in text mode, and m_groupEnds
 * marks where each group stops. Matches trims the cell and passes it to MatchesTrimmed.
 * MatchesText cuts a UTF-8 text into Windows-1251 pieces, so that the same needles serve there.
 */
#include "criteria/criteria.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/cp1251.h"
#include "base/text.h"
#include "base/utf8.h"
#include "criteria/folded_text.h"

namespace pf {

namespace {

// "!" and "," are written as "|" before anything is split.
void RewriteSeparators(std::string& criterion) {
    std::replace(criterion.begin(), criterion.end(), '!', '|');
    std::replace(criterion.begin(), criterion.end(), ',', '|');
}

// The low and high end: from the first and the last piece between dashes; a piece with no
// number is 0.
std::pair<double, double> ReadRange(std::string_view alternative) {
    // "3-7-12" gives 3 and 12. "-5" gives 0 and 5, so a leading dash is no minus sign, and "10-"
    // gives 10 and 0, a range that no value meets.
    const size_t firstDash = alternative.find('-');
    if (firstDash == std::string_view::npos) {
        const double v = NumberValue(alternative);
        return {v, v};
    }
    const size_t lastDash = alternative.rfind('-');
    return {NumberValue(alternative.substr(0, firstDash)),
            NumberValue(alternative.substr(lastDash + 1))};
}

}  // namespace

void NormalizeCriterion(std::string& criterion) {
    const std::string_view trimmed = TrimSpaces(criterion);
    if (trimmed.size() != criterion.size())
        criterion = std::string(trimmed);
    RewriteSeparators(criterion);
}

CompiledCriterion::CompiledCriterion(std::string_view criterionText, bool numeric)
    : m_numeric(numeric) {
    std::string criterion(criterionText);
    NormalizeCriterion(criterion);
    if (criterion.empty())
        return;
    // In text mode the "*" of "*|a" is an ordinary character to look for.
    m_anyValue = criterion == "*";
    // "a,b&c" is "a|b&c" by now: alternatives 0 and 1 form the first group, 2 the second, and
    // m_groupEnds becomes {2, 3}.
    for (const std::string_view group : Split(criterion, '&')) {
        for (const std::string_view alternative : Split(group, '|')) {
            if (numeric) {
                const auto [low, high] = ReadRange(alternative);
                m_ranges.push_back(Range{low, high});
            } else {
                std::optional<std::string> bytes = cp1251::EncodeExact(TrimSpaces(alternative));
                if (bytes)
                    cp1251::FoldInPlace(*bytes);
                // An empty needle is found in every cell that is not empty, so one that could not
                // be encoded has to be flagged as never found.
                m_needles.emplace_back(bytes ? std::string_view(*bytes) : std::string_view(),
                                       !bytes);
                // Grows in step with m_needles, so one index k serves both; an empty string here
                // sends MatchesText to the needle.
                m_lettersBeyond.push_back(bytes ? std::string()
                                                : FoldCase(TrimSpaces(alternative)));
            }
        }
        m_groupEnds.push_back(static_cast<uint32_t>(numeric ? m_ranges.size() : m_needles.size()));
        ++m_groups;
    }
}

bool CompiledCriterion::Matches(std::string_view cellText) const {
    return m_groups == 0 || MatchesTrimmed(TrimSpaces(cellText));
}

bool CompiledCriterion::MatchesTrimmed(std::string_view cell) const {
    if (m_groups == 0)
        return true;
    if (m_anyValue)
        return !cell.empty();
    // Stands before the empty test, so in numeric mode an empty cell is still read as a number.
    if (m_numeric)
        return MatchesNumber(NumberValue(cell));
    // An empty cell meets no alternative, not even an empty one.
    if (cell.empty())
        return false;
    return EveryGroupHas([&](size_t k) { return m_needles[k].FoundIn(cell); });
}

bool CompiledCriterion::MatchesText(std::string_view utf8Text) const {
    const std::string_view text = TrimSpaces(utf8Text);
    if (m_groups == 0 || m_numeric || m_anyValue || text.empty())
        return m_groups == 0 || MatchesTrimmed(text);
    // An alternative of letters Windows-1251 has is looked for in the pieces between the
    // others' letters (or broken sequences), in its bytes; one with such letters in the text.
    std::vector<std::string> pieces(1);
    // "ab", a character without a byte, then "cd" gives the pieces "ab" and "cd", so "bc" is not
    // found across the gap.
    for (size_t pos = 0; pos < text.size();) {
        const utf8::Decoded decoded = utf8::DecodeAt(text, pos);
        const int byte = decoded.valid ? cp1251::ByteOf(decoded.codePoint) : -1;
        if (byte < 0)
            pieces.emplace_back();
        else
            pieces.back().push_back(static_cast<char>(byte));
        pos += decoded.length;
    }
    const std::string folded = FoldCase(text);
    return EveryGroupHas([&](size_t k) {
        if (!m_lettersBeyond[k].empty())
            return folded.find(m_lettersBeyond[k]) != std::string::npos;
        return std::any_of(pieces.begin(), pieces.end(),
                           [&](const std::string& piece) { return m_needles[k].FoundIn(piece); });
    });
}

// Needs a numeric criterion (or an empty one): in text mode m_groupEnds counts needles, while
// m_ranges is empty.
bool CompiledCriterion::MatchesTrimmed(std::string_view cell, double numberValue) const {
    if (m_groups == 0)
        return true;
    if (m_anyValue)
        return !cell.empty();
    return MatchesNumber(numberValue);
}

bool CompiledCriterion::MatchesNumber(double value) const {
    // Both ends belong to the range, so a single number, stored as low = high, is met by that very
    // value.
    const auto holds = [value](const Range& r) { return r.low <= value && value <= r.high; };
    size_t begin = 0;
    for (const uint32_t end : m_groupEnds) {
        if (std::none_of(m_ranges.begin() + begin, m_ranges.begin() + end, holds))
            return false;
        begin = end;
    }
    return true;
}

template <class Found>
bool CompiledCriterion::EveryGroupHas(const Found& found) const {
    size_t k = 0;
    for (const uint32_t end : m_groupEnds) {
        bool any = false;
        for (; k < end && !any; ++k)
            any = found(k);
        if (!any)
            return false;
        // The inner loop stops at the first hit, so k may still be inside the group. With ends {2,
        // 3} and a hit at 0, k is 1 here and must jump to 2, where the next group begins.
        k = end;
    }
    return true;
}

}  // namespace pf
