#pragma once
// The books and covers the catalogue server sends: the work's own file as the source template
// finds it (never a path of the request), unpacked, packed or converted to EPUB on request into
// the download cache, under the name the target template gives.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "config/settings.h"
#include "serve/book_cache.h"
#include "serve/book_extras.h"
#include "serve/http_server.h"
#include "serve/opds_index.h"

namespace pf {

// A present work's file as it lies in the source folder.
struct BookFile {
    std::string path;  // native, links followed: inside the source folder's own real path
    uint64_t size = 0;
    int64_t modified = 0;             // seconds since 1970
    int64_t modifiedNanoseconds = 0;  // the same to the nanosecond, for the cache's keys
    bool packed = false;              // the mirror holds the FB2 as .fb2.zip
};

// The file of a work of the index, plain or (for an FB2) packed, as a copy would find it;
// nothing when it is not there, is no ordinary file, or lies outside the source folder once
// its links are followed.
std::optional<BookFile> FindBookFile(const Catalogue& catalogue, const OpdsIndex& index,
                                     const Settings& settings, uint32_t row);

// The name a download goes out under: the last part of the target template's name, without
// the settings' extension (UTF-8; the work's id when the template gives nothing).
std::string DownloadBaseName(const Catalogue& catalogue, const Settings& settings, uint32_t row);

// "attachment" with the name twice (RFC 6266): an ASCII filename (transliterated by the
// catalogue's table, what is left outside printable ASCII, quotes, backslashes and percent
// signs as "_") and the UTF-8 filename* (RFC 8187).
std::string ContentDisposition(const Catalogue& catalogue, std::string_view name);

// One work's download: kind is ".fb2", ".fb2.zip" or ".epub" for an FB2 mirror, else the
// settings' extension.
serve::HttpResponse DownloadResponse(const Catalogue& catalogue, const OpdsIndex& index,
                                     const Settings& settings, uint32_t row, std::string_view kind,
                                     DownloadCache& cache);

// The cover of an FB2 work. The thumbnail is the same picture: making a smaller one would need
// an image library.
serve::HttpResponse CoverResponse(const Catalogue& catalogue, const OpdsIndex& index,
                                  const Settings& settings, uint32_t row, bool thumbnail,
                                  DownloadCache& cache);

// The answer to /opds/book/<id>.<kind>, /opds/cover/<id> and /opds/thumb/<id> (the path as
// decoded); nothing for another path. A name that could lead anywhere else (a separator, "..",
// a control character) is a 400, an id of no present work a 404.
std::optional<serve::HttpResponse> BookRoute(const Catalogue& catalogue, const OpdsIndex& index,
                                             const Settings& settings, std::string_view path,
                                             DownloadCache& cache);

// The extras of the works, read from their files by the book reader and kept in a bounded
// cache shared by the lookup's copies; a cover read on the way is put in the download cache.
// The catalogue, index, settings and cache must outlive the lookup.
std::shared_ptr<BookExtrasCache> MakeBookExtrasCache(const Catalogue& catalogue,
                                                     const OpdsIndex& index,
                                                     const Settings& settings, DownloadCache* cache,
                                                     size_t maxBytes = kBookExtrasBytes);
BookExtrasLookup MakeBookExtrasLookup(const Catalogue& catalogue, const OpdsIndex& index,
                                      const Settings& settings, DownloadCache* cache,
                                      size_t maxBytes = kBookExtrasBytes);

}  // namespace pf
