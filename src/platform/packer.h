#pragma once
// Where the 7-Zip command-line program is: beside the executable first, then on PATH.

#include <optional>
#include <string>
#include <string_view>

namespace pf {

// The native path of the packer: "7za" in programFolder (internal form) when it is an
// executable file there, else the first of "7za", "7z", "7zz" found on PATH.
std::optional<std::string> FindPacker(std::string_view programFolder);

}  // namespace pf
