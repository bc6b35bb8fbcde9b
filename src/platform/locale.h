#pragma once
// The user's regional settings. Core functions that format numbers take the separator as an
// argument; the front ends pass what these give.

#include <string>
#include <string_view>

namespace pf {

// The decimal separator of the user's number format (LC_NUMERIC of the environment), "." when
// the environment names none.
std::string UserDecimalSeparator();

// The separator of digit groups in counts shown to the user: a narrow no-break space for a
// Bulgarian number format and wherever the format names none (the C locales), else the format's.
std::string UserGroupSeparator();
inline constexpr std::string_view kNarrowNoBreakSpace = "\u202F";

}  // namespace pf
