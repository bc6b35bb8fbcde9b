#pragma once
// Numbers written as text for names and lists: padded, grouped in blocks, rounded.

#include <cstdint>
#include <string>
#include <string_view>

namespace pf {

// The number in decimal, "0" put in front until it is width characters long; a longer text is
// returned as it is.
std::string ZeroPad(int32_t number, int16_t width);

// The block of 1000 work numbers that holds number, as "first-last", both padded to width
// ("00001-01000" for 1 to 1000 at width 5). Blocks below 1 round towards minus infinity.
std::string GroupRange(int32_t number, int16_t width);

// value rounded to decimals places, half to even, written as the shortest decimal text with
// decimalSeparator: 4.666 at 2 decimals gives "4,67" with ",", 5.0 gives "5".
std::string RoundText(double value, int decimals, std::string_view decimalSeparator);

// A count in decimal with its digits in groups of three from the right, groupSeparator between
// them: 1000000 with a narrow no-break space gives "1 000 000"; below 1000 no separator.
std::string GroupedCount(uint64_t count, std::string_view groupSeparator);

}  // namespace pf
