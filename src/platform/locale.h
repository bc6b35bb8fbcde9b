#pragma once
// The user's regional settings. Core functions that format numbers take the separator as an
// argument; the front ends pass what these give.

#include <string>

namespace pf {

// The decimal separator of the user's number format (LC_NUMERIC of the environment), "." when
// the environment names none.
std::string UserDecimalSeparator();

}  // namespace pf
