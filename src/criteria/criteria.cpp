#include "criteria/criteria.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/cp1251.h"
#include "base/text.h"
#include "criteria/folded_text.h"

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
    const size_t begin = trimmed.empty() ? 0 : static_cast<size_t>(trimmed.data() - s.data());
    s = s.substr(begin, trimmed.size());
}

// The low and high end: from the first and the last piece between dashes; a piece with no
// number is 0.
std::pair<double, double> ReadRange(std::string_view alternative) {
    const size_t firstDash = alternative.find('-');
    if (firstDash == std::string_view::npos) {
        const double v = NumberValue(alternative);
        return {v, v};
    }
    const size_t lastDash = alternative.rfind('-');
    return {NumberValue(alternative.substr(0, firstDash)),
            NumberValue(alternative.substr(lastDash + 1))};
}

// Calls visit(part) for the parts of text between separators, as Split gives them.
template <class Visit>
void ForEachPart(std::string_view text, char separator, Visit&& visit) {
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

bool MatchCriterion(std::string& cellText, std::string& criterionText, bool numeric,
                    TextCoding coding) {
    TrimInPlace(cellText);
    TrimInPlace(criterionText);
    RewriteSeparators(criterionText);
    if (criterionText.empty())
        return true;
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

CompiledCriterion::CompiledCriterion(std::string_view criterionText, bool numeric)
    : m_numeric(numeric) {
    std::string criterion(TrimSpaces(criterionText));
    RewriteSeparators(criterion);
    if (criterion.empty())
        return;
    m_anyValue = criterion == "*";
    for (const std::string_view group : Split(criterion, '&')) {
        for (const std::string_view alternative : Split(group, '|')) {
            if (numeric) {
                const auto [low, high] = ReadRange(alternative);
                m_ranges.push_back(Range{low, high});
            } else {
                std::optional<std::string> bytes = cp1251::EncodeExact(TrimSpaces(alternative));
                if (bytes)
                    cp1251::FoldInPlace(*bytes);
                m_needles.emplace_back(bytes ? std::string_view(*bytes) : std::string_view(),
                                       !bytes);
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
    if (m_numeric)
        return MatchesNumber(NumberValue(cell));
    // An empty cell meets no alternative, not even an empty one.
    if (cell.empty())
        return false;
    return MatchesText(cell);
}

bool CompiledCriterion::MatchesTrimmed(std::string_view cell, double numberValue) const {
    if (m_groups == 0)
        return true;
    if (m_anyValue)
        return !cell.empty();
    return MatchesNumber(numberValue);
}

bool CompiledCriterion::MatchesNumber(double value) const {
    const auto holds = [value](const Range& r) { return r.low <= value && value <= r.high; };
    size_t begin = 0;
    for (const uint32_t end : m_groupEnds) {
        if (std::none_of(m_ranges.begin() + begin, m_ranges.begin() + end, holds))
            return false;
        begin = end;
    }
    return true;
}

bool CompiledCriterion::MatchesText(std::string_view cell) const {
    const auto occurs = [cell](const FoldedNeedle& needle) { return needle.FoundIn(cell); };
    size_t begin = 0;
    for (const uint32_t end : m_groupEnds) {
        if (std::none_of(m_needles.begin() + begin, m_needles.begin() + end, occurs))
            return false;
        begin = end;
    }
    return true;
}

}  // namespace pf
