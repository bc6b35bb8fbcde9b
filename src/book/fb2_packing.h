#pragma once
// An FB2 taken out of its zip archive, and an FB2 packed alone in one, in memory with libzip:
// what the catalogue server sends when the reader asks for the other form than the mirror's.

#include <cstdint>
#include <string>
#include <string_view>

#include "book/book_info.h"

namespace pf {

struct UnpackedFb2 {
    std::string name;   // the entry's name in the archive
    std::string bytes;  // the book as it lies in the archive, unchanged
    // Empty when the book was taken out; else a short message for the user.
    std::string problem;
};

// The archive's first FB2 entry, under the reader's limits (the archive's size and entry count,
// the book's size however its record lies).
UnpackedFb2 UnpackFb2(std::string_view zipBytes, const BookLimits& limits = {});

// The book packed alone under entryName, deflated, dated `modified` (seconds since 1970, UTC):
// the same book gives the same bytes. Empty when it was packed; else the message.
std::string PackFb2(std::string_view entryName, std::string_view fb2, int64_t modified,
                    std::string& zip);

}  // namespace pf
