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

// Its two halves, for a window that reads on a worker. The name comes from the catalogue and
// may write it (an empty Books cell becomes "0"), so it is found where the catalogue is
// written; empty with `problem` set for a server source.
struct BookSource {
    std::string path;
    std::string problem;
};
BookSource FindBookSource(Catalogue& catalogue, const Settings& settings, size_t row);
// Reads the file of the name, or its packed form; touches no catalogue.
BookLook LookAtBookFile(const std::string& source, const BookLimits& limits = {});

}  // namespace pf
