#pragma once
// Writes an Fb2Book as the entries of an EPUB 3 publication: the package, the navigation
// document and the NCX, the stylesheet, a cover page, the content documents with their holes
// filled, and the pictures. Internal to book/.

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "book/epub_zip.h"
#include "book/fb2_book.h"

namespace pf::book_detail {

enum class Written { Done, Failed, Stopped };

// The entries go into archive in a fixed order; the texts made for them are kept in held,
// which must live until the archive is closed. The documents' own texts are given up as they
// are written.
Written WriteEpub(Fb2Book& book, EpubArchive& archive, int64_t modified,
                  const std::atomic<bool>* stop, std::deque<std::string>& held);

// A name-based (version 5) UUID of a SHA-1 digest, "urn:uuid:...".
std::string UuidUrnOf(const std::array<uint8_t, 20>& digest);

}  // namespace pf::book_detail
