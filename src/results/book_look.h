#pragma once
// A look inside a work's book: its FB2 file found in the source folder as a copy would find
// it, plain or packed, and read there. Nothing is downloaded for it.

#include <string>

#include "book/book_info.h"
#include "catalogue/catalogue.h"
#include "config/settings.h"

namespace pf {

struct BookLook {
    std::string path;  // internal path of the file read; empty when none was found
    BookInfo info;     // info.problem says why nothing could be shown
};

inline constexpr std::string_view kBookOnServer =
    "Файлът е на сървъра на библиотеката; прегледът е само за файлове в папка.";

// Looks in the source folder of the settings for work `row`'s file: the name a copy would use
// and, for an FB2, the same name packed (".zip" after it).
BookLook LookInsideBook(Catalogue& catalogue, const Settings& settings, size_t row,
                        const BookLimits& limits = {});

}  // namespace pf
