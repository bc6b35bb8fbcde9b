#pragma once
// What the feeds and the page show of a work beyond its catalogue cells: read from its local
// FB2 by the book reader and kept in a bounded cache, so a page of entries reads no book twice.

#include <cstdint>
#include <functional>
#include <string>

namespace pf {

struct BookExtras {
    std::string annotation;  // UTF-8, paragraphs separated by "\n"; empty: none
    std::string language;    // the book's lang, e.g. "bg"; empty: not known
    bool hasCover = false;   // /opds/cover/<id> and /opds/thumb/<id> answer with a picture
    std::string coverType;   // the picture's media type, e.g. "image/jpeg", when hasCover
};

// Looks a present work up by its row; must be safe to call from several request threads.
using BookExtrasLookup = std::function<BookExtras(uint32_t row)>;

}  // namespace pf
