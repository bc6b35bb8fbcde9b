#pragma once
// What the catalogue server keeps of the books it has looked at: on disk, the files it made
// (books unpacked, packed or converted, and covers) in a bounded folder of its own; in memory,
// what the feeds show of each book. Both safe from many request threads.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "serve/book_extras.h"

namespace pf {

inline constexpr uint64_t kDownloadCacheBytes = uint64_t{512} << 20;
inline constexpr size_t kBookExtrasBytes = size_t{16} << 20;

// $XDG_CACHE_HOME/pavrenta.filter/epub, else ~/.cache/pavrenta.filter/epub (native path).
std::string DefaultDownloadCacheFolder();

// A made file's name: 16 hex digits of what it was made from and the kind it is ("epub",
// "fb2", "fb2.zip", "cover"). Only files of that form, and the program's own temporaries that
// a kill left behind, are ever removed from the folder.
bool IsDownloadCacheName(std::string_view fileName);

class DownloadCache {
  public:
    // folder: native path, made when missing. maxBytes bounds what the made files take: past
    // it the least recently used go, the newest one always kept.
    explicit DownloadCache(std::string folder, uint64_t maxBytes = kDownloadCacheBytes);
    ~DownloadCache();
    DownloadCache(const DownloadCache&) = delete;
    DownloadCache& operator=(const DownloadCache&) = delete;

    struct Made {
        std::string path;     // native path of the file; empty when it could not be made
        std::string problem;  // why not, for the user
    };
    // Makes a new file at the native path given (which does not exist yet); the message when
    // it cannot, after which nothing is left there.
    using Maker = std::function<std::string(const std::string& newPath)>;

    // The file made for key, made now when it is not there: under a temporary name renamed
    // when done, once however many ask for it at the same time (the others wait for it).
    // kind is the name's ending (see IsDownloadCacheName).
    Made Get(std::string_view key, std::string_view kind, const Maker& make);

    const std::string& Folder() const { return m_folder; }
    // Bytes of the made files in the folder now.
    uint64_t Bytes() const;
    // How many files were made since this cache was opened.
    size_t Makes() const;

  private:
    struct Pending;
    void Trim(const std::string& keep);

    const std::string m_folder;
    const uint64_t m_maxBytes;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<Pending>> m_pending;
    size_t m_makes = 0;
};

// What the feeds show of the books, each read once and kept while it fits a budget of memory:
// the least recently shown go first.
class BookExtrasCache {
  public:
    using Reader = std::function<BookExtras(uint32_t row)>;
    explicit BookExtrasCache(Reader read, size_t maxBytes = kBookExtrasBytes);
    ~BookExtrasCache();
    BookExtrasCache(const BookExtrasCache&) = delete;
    BookExtrasCache& operator=(const BookExtrasCache&) = delete;

    BookExtras Get(uint32_t row);
    size_t Reads() const;  // books read so far
    size_t Bytes() const;  // what the kept extras take

  private:
    struct Slot;
    struct Shard;
    static constexpr size_t kShards = 16;
    Reader m_read;
    size_t m_shardBytes;
    std::vector<std::unique_ptr<Shard>> m_shards;
};

// The lookup the feeds take, sharing the cache.
BookExtrasLookup LookupOf(std::shared_ptr<BookExtrasCache> cache);

}  // namespace pf
