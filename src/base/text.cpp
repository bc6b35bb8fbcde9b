/*
 * Trims, splits, case-folds and reads numbers from text. The trims and Split return views into the
 * caller's text, which must outlive them. NumberValue is lenient: it reads as far as the text
 * continues a number, and tries the quick PlainNumberValue before its own slower path. WholeNumber
 * is strict and gives nothing unless the whole trimmed text is a number. Folding changes bytes in
 * place, and FoldCase and EqualsIgnoringCase are built on it.
 */
#include "base/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace pf {

std::string_view TrimSpaces(std::string_view s) {
    const size_t b = s.find_first_not_of(' ');
    // With no character to keep, the end position below would be npos too, so the subtraction must
    // not be reached.
    if (b == std::string_view::npos)
        return {};
    const size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

std::string_view TrimBlanks(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string_view TrimBlanksRight(std::string_view s) {
    const size_t e = s.find_last_not_of(" \t");
    return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

namespace {
bool IsNumberBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Converts the gathered digits with "." as the decimal point whatever the C locale says.
template <class Digits>
double ConvertDigits(const Digits& digits, size_t size) {
    double v = 0;
    const char* begin = digits.data();
    const char* end = begin + size;
    // On this error from_chars leaves v untouched, so the result has to be chosen here.
    if (std::from_chars(begin, end, v).ec == std::errc::result_out_of_range) {
        // Too large, or too small to tell from 0.
        const char* point = std::find(begin, end, '.');
        // A digit other than 0 before the point means the number was too large; otherwise it was a
        // tiny fraction.
        const bool large = std::find_if(begin, point, [](char c) { return c != '0'; }) != point;
        v = large ? HUGE_VAL : 0.0;
    }
    return v;
}
}  // namespace

namespace {
// The usual cell: a sign, up to fifteen digits with or without a decimal part, and nothing
// after them that could continue the number. Exact, since both numbers of the one division are.
std::optional<double> PlainNumberValue(std::string_view s) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const size_t n = s.size();
    size_t i = 0;
    const bool negative = n > 0 && s[0] == '-';
    if (n > 0 && (s[0] == '-' || s[0] == '+'))
        ++i;
    // May wrap round on a very long run of digits, which does no harm: the count of digits then
    // rejects the result.
    uint64_t mantissa = 0;
    size_t digits = 0, fraction = 0;
    for (; i < n && IsDigit(s[i]); ++i, ++digits)
        mantissa = mantissa * 10 + static_cast<uint64_t>(s[i] - '0');
    if (i < n && s[i] == '.') {
        for (++i; i < n && IsDigit(s[i]); ++i, ++digits, ++fraction)
            mantissa = mantissa * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    // Fifteen digits stay below 2^53, so the mantissa is exact as a double, and fraction stays
    // within the table. A blank here may have more digits after it: "12 345" goes to the slow
    // path, which reads 12345.
    if (digits == 0 || digits > 15 || (i < n && IsNumberBlank(s[i])))
        return std::nullopt;
    // "12.50" is held as 1250 with fraction 2, and 1250 / 100 gives 12.5.
    const double v = static_cast<double>(mantissa) / kPowers[fraction];
    return negative ? -v : v;
}
}  // namespace

double NumberValue(std::string_view s) {
    if (const std::optional<double> plain = PlainNumberValue(s))
        return *plain;
    const size_t n = s.size();
    size_t i = 0;
    auto skip = [&] {
        while (i < n && IsNumberBlank(s[i]))
            ++i;
    };
    skip();
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // The digits are gathered (blanks between them dropped) and converted once, so that the
    // value is the correctly rounded double of the text read. Short numbers need no allocation.
    std::array<char, 64> small;
    // Takes over once the text outgrows small. From then on it holds all the characters, the first
    // 64 included.
    std::string large;
    size_t size = 0;
    bool any = false;
    auto push = [&](char c) {
        if (size < small.size()) {
            small[size++] = c;
            return;
        }
        // Empty only when the 65th character arrives, so the copy from small happens once.
        if (large.empty())
            large.assign(small.data(), size);
        large.push_back(c);
        ++size;
    };
    auto readDigits = [&] {
        // Blanks are skipped before each digit as well as at the start, so "- 5" reads as -5.
        for (skip(); i < n && IsDigit(s[i]); skip()) {
            push(s[i++]);
            any = true;
        }
    };
    readDigits();
    // Only one point is taken; a second one ends the number, so "1.2.3" gives 1.2.
    if (i < n && s[i] == '.') {
        ++i;
        push('.');
        readDigits();
    }
    // Without a digit there is nothing to convert: an empty text, a lone sign and a lone point all
    // give 0.
    if (!any)
        return 0.0;
    // size counts the characters in either buffer, so it also tells which of them holds the full
    // text.
    const double v = size <= small.size() ? ConvertDigits(small, size) : ConvertDigits(large, size);
    return negative ? -v : v;
}

std::optional<int64_t> WholeNumber(std::string_view s) {
    s = TrimBlanks(s);
    if (s.empty())
        return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        ++i;
    }
    const size_t intStart = i;
    while (i < s.size() && IsDigit(s[i]))
        ++i;
    const size_t intEnd = i;
    size_t fracStart = i, fracEnd = i;
    if (i < s.size() && s[i] == '.') {
        fracStart = ++i;
        while (i < s.size() && IsDigit(s[i]))
            ++i;
        fracEnd = i;
    }
    // Nothing may be left over, and one side of the point must have a digit: "5." and ".5" pass,
    // "." does not.
    if (i != s.size() || (intEnd == intStart && fracEnd == fracStart))
        return std::nullopt;
    // Eighteen digits, even when rounded up by one, fit in int64_t. Leading zeros count towards
    // the limit.
    if (intEnd - intStart > 18)
        return std::nullopt;
    int64_t v = 0;
    for (size_t k = intStart; k < intEnd; ++k)
        v = v * 10 + (s[k] - '0');
    if (fracEnd > fracStart) {
        const std::string text = std::string("0.").append(s.substr(fracStart, fracEnd - fracStart));
        double frac = 0;
        std::from_chars(text.data(), text.data() + text.size(), frac);
        // An exact half goes to the even neighbour: "2.5" gives 2 and "3.5" gives 4. The sign is
        // applied afterwards, so "-3.5" gives -4.
        if (frac > 0.5 || (frac == 0.5 && (v % 2) == 1))
            ++v;
    }
    return negative ? -v : v;
}

// Folds ASCII letters and the Cyrillic capitals listed below; other bytes stay as they are. Each
// pair is replaced by a pair, so the length never changes.
void FoldCaseInPlace(std::string& s) {
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 'A' && c <= 'Z') {
            s[i] = static_cast<char>(c + 32);
        } else if ((c == 0xD0 || c == 0xD2) && i + 1 < n) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            if (c == 0xD0 && c1 >= 0x80 && c1 <= 0x8F) {
                // U+0400..U+040F -> U+0450..U+045F
                s[i] = static_cast<char>(0xD1);
                // The small letters of this range lie under lead byte D1, so both bytes change: Ё,
                // D0 81, becomes D1 91.
                s[i + 1] = static_cast<char>(c1 + 0x10);
            } else if (c == 0xD0 && c1 >= 0x90 && c1 <= 0x9F) {
                // U+0410..U+041F -> U+0430..U+043F
                s[i + 1] = static_cast<char>(c1 + 0x20);
            } else if (c == 0xD0 && c1 >= 0xA0 && c1 <= 0xAF) {
                // U+0420..U+042F -> U+0440..U+044F
                s[i] = static_cast<char>(0xD1);
                // The capitals from Р on cross to the next lead byte: D0 A0 becomes D1 80.
                s[i + 1] = static_cast<char>(c1 - 0x20);
            } else if (c == 0xD2 && c1 == 0x90) {
                s[i + 1] = static_cast<char>(0x91);  // Ґ -> ґ
            }
            ++i;
        }
    }
}

std::string FoldCase(std::string_view s) {
    std::string out(s);
    FoldCaseInPlace(out);
    return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // Folding keeps the byte length, so texts of unequal size cannot match and are not copied.
    return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

std::vector<std::string_view> Split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t p = s.find(separator, start);
        if (p == std::string_view::npos) {
            // The rest after the last separator is always a part, even when empty: "a," gives "a"
            // and "", and an empty text gives one empty part.
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, p - start));
        // May equal the size of the text, which find and substr both accept.
        start = p + 1;
    }
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.starts_with(prefix);
}
bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.ends_with(suffix);
}

}  // namespace pf
