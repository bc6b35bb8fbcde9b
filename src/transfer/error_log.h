#pragma once
// The transfer's error log in the program folder: one line per problem, appended across runs.

#include <string_view>

#include "base/error.h"

namespace pf {

inline constexpr std::string_view kErrorLogName = "pavrenta.filter.err";

// Appends text and CR LF to the error log, in Windows-1251, creating the file when missing.
Status AppendErrorLog(std::string_view programFolder, std::string_view text);

}  // namespace pf
