#pragma once
// The catalogue for readers as one object: it loads the catalogue and builds the index of present
// works, serves the feeds, the page and the downloads over HTTP, and follows a rebuild of the
// program folder without a restart. Both front ends run it: the CLI's serve command and the
// desktop's "Каталог за четци".

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "config/settings.h"
#include "platform/files.h"
#include "serve/book_cache.h"
#include "serve/book_extras.h"
#include "serve/http_server.h"
#include "serve/opds_index.h"

namespace pf {

// The port the server listens on when none is given.
inline constexpr uint16_t kDefaultServePort = 8733;

struct CatalogueServerOptions {
    std::string programFolder;      // internal form: where the index and the INI files are
    Settings settings;              // the source folder, extension, templates, transliteration...
    serve::HttpServerOptions http;  // address, port, password, log
    // The books made for downloads and the covers: its folder "epub"; empty:
    // DefaultDownloadCacheFolder().
    std::string cacheFolder;
    std::string decimalSeparator = ".";  // for the names of the downloads
    // How often the index's identity is looked at for a rebuild, in milliseconds.
    unsigned refreshMilliseconds = 1000;
    // Told a line for the user when a rebuilt catalogue is taken or cannot be; empty: nobody.
    std::function<void(std::string_view line)> tell;
};

// The answers of one snapshot kept for the next request of the same target (catalogue_server.cpp).
class AnswerCache;

// What one request is answered from: immutable once made, shared by the requests that began on
// it, so that a rebuild taken in the meantime changes nothing under them.
struct CatalogueSnapshot {
    Catalogue catalogue;
    OpdsIndex index;
    Settings settings;
    FileIdentity indexIdentity;  // the index file as it was loaded: another one is a rebuild
    // Shared by the snapshots of one server: what it made stays good across a rebuild, being
    // keyed by the source file.
    std::shared_ptr<DownloadCache> cache;
    BookExtrasLookup extras;  // over this snapshot's tables
    // The feeds and pages answered from this snapshot, gone with it at a rebuild; none: each is
    // made anew.
    std::shared_ptr<AnswerCache> answers;
};

// Loads the catalogue of the program folder and builds its index; nothing, with the message,
// when the catalogue cannot be loaded. cache: the server's download cache (made from the options
// when empty).
std::shared_ptr<const CatalogueSnapshot> LoadCatalogueSnapshot(
    const CatalogueServerOptions& options, std::shared_ptr<DownloadCache> cache,
    std::string& error);

// The answer to one request from one snapshot: the feeds under /opds, the downloads and the
// covers under /opds/book, /opds/cover and /opds/thumb, the page at / and below.
serve::HttpResponse RespondFromSnapshot(const CatalogueSnapshot& snapshot,
                                        const serve::HttpRequest& request);
// How many answers of the snapshot were given from those it keeps, and how many it keeps now.
uint64_t AnswersReused(const CatalogueSnapshot& snapshot);
size_t AnswersKept(const CatalogueSnapshot& snapshot);

class CatalogueServer {
  public:
    CatalogueServer();
    ~CatalogueServer();
    CatalogueServer(const CatalogueServer&) = delete;
    CatalogueServer& operator=(const CatalogueServer&) = delete;

    // Loads the catalogue and builds the index, then listens and serves on threads of its own
    // until Stop(); false with a message (in Bulgarian) when it cannot load or listen.
    bool Start(const CatalogueServerOptions& options, std::string& error);
    // Ends the serving and the following; safe to call twice, and from the destructor.
    void Stop();
    bool Running() const;

    uint16_t Port() const;
    std::string Address() const;       // http://ADDRESS:PORT/opds
    uint64_t DownloadsServed() const;  // books sent whole or in part, counted for the desktop
    uint64_t CataloguesTaken() const;  // 1 after Start, one more for each rebuild followed
    size_t PresentWorks() const;       // works with a file in the snapshot now served

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace pf
