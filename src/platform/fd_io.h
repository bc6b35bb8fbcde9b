#pragma once
// Helpers that the platform's file code shares: the access error with the native path and the
// system's reason, and writing a whole buffer to a descriptor. Not for use outside platform/.

#include <string>
#include <string_view>

#include "base/error.h"

namespace pf::platform_detail {

// "what path (reason)"; a missing file is "file not found", any other failure an access error.
Error AccessError(std::string_view what, const std::string& nativePath, int err);

// Writes every byte, going on after interrupted calls; false with errno set on failure.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace pf::platform_detail
