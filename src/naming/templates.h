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

std::string ZeroPad(int32_t number, int16_t width);

}  // namespace pf
