/*
 * Writes numbers as text. ZeroPad and GroupRange share one 64-bit padding helper, while RoundText
 * and GroupedCount first make plain digits and then put in the caller's separator.
 */
#include "base/numbers.h"

#include <charconv>

namespace pf {
namespace {

std::string ZeroPad64(int64_t number, int width) {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return digits;
}

// C++ division cuts towards zero, so a remainder with unlike signs takes one more off: -1 by 1000
// gives -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

}  // namespace

std::string ZeroPad(int32_t number, int16_t width) {
    return ZeroPad64(number, width);
}

std::string GroupRange(int32_t number, int16_t width) {
    // Taking 1 off first keeps 1000 in the block that starts at 1. The sum is in 64 bits because
    // the last block ends above the int32_t range.
    const int64_t first = FloorDiv(static_cast<int64_t>(number) - 1, 1000) * 1000 + 1;
    return ZeroPad64(first, width) + "-" + ZeroPad64(first + 999, width);
}

std::string RoundText(double value, int decimals, std::string_view decimalSeparator) {
    if (decimals < 0)
        decimals = 0;
    // Fixed notation with a precision rounds the exact binary value, ties to even.
    char buf[400];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return "0";
    std::string text(buf, end);
    const size_t point = text.find('.');
    if (point != std::string::npos) {
        size_t last = text.find_last_not_of('0');
        // For "5.00" the last character that is no zero is the point itself, so it goes too.
        if (last == point)
            --last;
        text.erase(last + 1);
    }
    // A small negative value such as -0.001 at 2 decimals arrives here as "-0".
    if (text == "-0")
        text = "0";
    const size_t sep = text.find('.');
    if (sep != std::string::npos)
        text.replace(sep, 1, decimalSeparator);
    return text;
}

std::string GroupedCount(uint64_t count, std::string_view groupSeparator) {
    const std::string digits = std::to_string(count);
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / 3 * groupSeparator.size());
    for (size_t i = 0; i < digits.size(); ++i) {
        // True where a multiple of three digits is left: 1234567 is split before the 2 and the 5.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += groupSeparator;
        grouped += digits[i];
    }
    return grouped;
}

}  // namespace pf
