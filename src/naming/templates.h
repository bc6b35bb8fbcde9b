#pragma once
// Name templates: tags such as "<AUTHOR>" replaced by the values of one work.

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "config/settings.h"

namespace pf {

inline constexpr std::string_view DefaultNameTemplate =
    "<FL>\\<AUTHOR>\\<SERIE>\\<AUTHOR> - <SL> - <SN.> <TITLE>";
inline constexpr std::string_view GroupNameTemplate = "<01000>\\<ID5>";
inline constexpr std::string_view ListTemplate =
    "<ID>. <AUTHOR> - <SERIE> - <SN.> <TITLE> (<LABEL> / <YEAR>)";

// The name of work `row` built from the template. Never fails: a tag whose value cannot be
// computed stays in the name. Writes "0" into an empty Books cell of the row. settings gives the
// label criterion; the catalogue gives the program folder and NormalizeTable (normalize true).
std::string ExpandTemplate(Catalogue& catalogue, const Settings& settings, size_t row,
                           std::string_view nameTemplate, bool normalize);

// The SLABEL value when the label criterion is empty.
inline constexpr std::string_view NoLabelText = "Без етикет";

// The number in decimal, "0" put in front until it is width characters long; a longer text is
// returned as it is.
std::string ZeroPad(int32_t number, int16_t width);

// The block of 1000 work numbers that holds number, as "first-last", both padded to width
// ("00001-01000" for 1 to 1000 at width 5). Blocks below 1 round towards minus infinity.
std::string GroupRange(int32_t number, int16_t width);

// value rounded to decimals places, half to even, written as the shortest decimal text with
// decimalSeparator: 4.666 at 2 decimals gives "4,67" with ",", 5.0 gives "5".
std::string RoundText(double value, int decimals, std::string_view decimalSeparator);

// The upper-cased first characters of the words of a series name, punctuation counting as a
// space: "Book 2" gives "B2". Judged by the Windows-1251 code of each character.
std::string SeriesInitials(std::string_view text);

}  // namespace pf
