#pragma once
// The templates the program starts with and the label text for no label: the settings fall back
// on them and the name templates use them, so they sit below both.

#include <string_view>

namespace pf {

inline constexpr std::string_view DefaultNameTemplate =
    "<FL>\\<AUTHOR>\\<SERIE>\\<AUTHOR> - <SL> - <SN.> <TITLE>";
inline constexpr std::string_view GroupNameTemplate = "<01000>\\<ID5>";
inline constexpr std::string_view ListTemplate =
    "<ID>. <AUTHOR> - <SERIE> - <SN.> <TITLE> (<LABEL> / <YEAR>)";

// The SLABEL value when the label criterion is empty.
inline constexpr std::string_view NoLabelText = "Без етикет";

}  // namespace pf
