/*
 * Turns errno values into errors and writes whole buffers; a failed WriteAll leaves its cause in
 * errno, so save it before another call.
 */
#include "platform/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pf::platform_detail {

Error AccessError(std::string_view what, const std::string& nativePath, int err) {
    std::string detail(what);
    detail += " ";
    detail += nativePath;
    // With err 0 the message ends at the path.
    if (err != 0) {
        detail += " (";
        detail += std::strerror(err);
        detail += ")";
    }
    return MakeError(err == ENOENT ? ErrorNumber::FileNotFound : ErrorNumber::FileAccess, detail);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take fewer bytes than offered: 4 of 10 leaves 6 for the next pass.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace pf::platform_detail
