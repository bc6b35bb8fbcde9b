#pragma once
// The 7-Zip command-line program: where it is (beside the executable first, then on PATH) and
// how many may run side by side.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pf {

// The native path of the packer: "7za" in programFolder (internal form) when it is an
// executable file there, else the first of "7za", "7z", "7zz" found on PATH.
std::optional<std::string> FindPacker(std::string_view programFolder);

// How many of `wanted` packers may run at once within this process's descriptor limit
// (RLIMIT_NOFILE), counting the descriptors already open: each running packer holds some of
// ours, and the work beside them (the source, the copy, the log, a download, the start of the
// next packer) needs its own. At least 1.
size_t PackersWithinDescriptorLimit(size_t wanted);

}  // namespace pf
