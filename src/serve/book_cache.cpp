/*
 * Turns a key into a file on disk, or a row into book extras in memory, doing the slow work once
 * for callers that ask together. For files, the name comes from a hash of the key, and one mutex
 * guards the folder check and the table of makes under way, while the making itself runs unlocked.
 * A finished file is renamed into place before its pending entry goes, then the folder is trimmed
 * by modification time. Extras live in shards, each with its own lock, recency list and byte
 * count, and are read outside that lock.
 */
#include "serve/book_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>

#include "platform/files.h"
#include "platform/paths.h"

namespace pf {
namespace {

// A kind passed to Get has to be listed here: a file of another kind would be neither counted by
// Bytes nor removed by Trim.
constexpr std::string_view kKinds[] = {"epub", "fb2", "fb2.zip", "cover"};

// FNV-1a: stable from run to run, so that the folder outlives the server.
std::string KeyName(std::string_view key, std::string_view kind) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(16, '0');
    // Fills from the right, lowest four bits first, so leading zeros stay: a hash of 0x1f gives
    // fourteen zeros and then "1f".
    for (int i = 15; i >= 0; --i, hash >>= 4)
        name[static_cast<size_t>(i)] = kHex[hash & 15];
    return name + "." + std::string(kind);
}

struct CachedFile {
    std::string name;
    uint64_t bytes = 0;
    int64_t used = 0;  // modification time in nanoseconds: touched at each use
};

// Gives an empty list when the folder cannot be opened. Symbolic links and directories are passed
// over even if their names fit.
std::vector<CachedFile> OwnFiles(const std::string& folder) {
    std::vector<CachedFile> files;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return files;
    while (const dirent* e = ::readdir(dir)) {
        if (!IsDownloadCacheName(e->d_name))
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), e->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        files.push_back({e->d_name, static_cast<uint64_t>(info.st_size),
                         int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec});
    }
    ::closedir(dir);
    return files;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string DefaultDownloadCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base;
    // Only an absolute path is taken; an unset, empty or relative value falls back to the home
    // folder.
    if (cache && cache[0] == '/') {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && home[0] ? home : "/tmp") + "/.cache";
    }
    return base + "/pavrenta.filter/epub";
}

bool IsDownloadCacheName(std::string_view fileName) {
    // 18 is the shortest possible name: 16 digits, the dot and one character of kind.
    if (fileName.size() < 18 || fileName[16] != '.')
        return false;
    for (char c : fileName.substr(0, 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return std::find(std::begin(kKinds), std::end(kKinds), fileName.substr(17)) != std::end(kKinds);
}

// The promise must be declared before the future, which is initialised from it.
struct DownloadCache::Pending {
    std::promise<Made> promise;
    std::shared_future<Made> future = promise.get_future().share();
};

DownloadCache::DownloadCache(std::string folder, uint64_t maxBytes)
    : m_folder(std::move(folder)), m_maxBytes(maxBytes) {
    std::error_code ignored;
    std::filesystem::create_directories(m_folder, ignored);
    // What a killed server left half made.
    if (DIR* dir = ::opendir(m_folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (IsStaleTemporary(e->d_name))
                ::unlinkat(::dirfd(dir), e->d_name, 0);
        ::closedir(dir);
    }
}

DownloadCache::~DownloadCache() = default;

DownloadCache::Made DownloadCache::Get(std::string_view key, std::string_view kind,
                                       const Maker& make) {
    const std::string name = KeyName(key, kind);
    const std::string path = m_folder + "/" + name;
    std::shared_ptr<Pending> pending;
    {
        std::unique_lock lock(m_mutex);
        if (IsRegularFile(path)) {
            // Used now: the last to go.
            ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
            return {path, {}};
        }
        const auto it = m_pending.find(name);
        if (it != m_pending.end()) {
            // The future is copied while locked because the maker erases the entry. Waiting has to
            // happen unlocked, since the maker needs the same mutex to finish.
            const std::shared_future<Made> future = it->second->future;
            lock.unlock();
            return future.get();
        }
        pending = std::make_shared<Pending>();
        m_pending.emplace(name, pending);
    }
    Made made;
    const std::string temporary =
        NativePath(TemporaryName(InternalPath(m_folder), TemporaryKind::File));
    // An exception becomes a problem text, so the steps below still clear the pending entry and
    // answer the waiting threads.
    try {
        made.problem = make(temporary);
    } catch (const std::exception&) {
        made.problem = "Файлът не може да бъде записан.";
    }
    if (made.problem.empty() && ::rename(temporary.c_str(), path.c_str()) == 0)
        made.path = path;
    else
        ::unlink(temporary.c_str());
    if (made.path.empty() && made.problem.empty())
        made.problem = "Файлът не може да бъде записан.";
    {
        // The rename is already done here, so a newcomer finds either the file or the pending
        // entry. A failure is not remembered: the next request tries again.
        std::lock_guard lock(m_mutex);
        ++m_makes;
        m_pending.erase(name);
        if (!made.path.empty())
            Trim(name);
    }
    pending->promise.set_value(made);
    return made;
}

// Call with m_mutex held. With a limit of 100 and files of 40, 50 and 30 bytes, oldest first, only
// the 40 goes, as 80 then fits.
void DownloadCache::Trim(const std::string& keep) {
    std::vector<CachedFile> files = OwnFiles(m_folder);
    uint64_t total = 0;
    for (const CachedFile& f : files)
        total += f.bytes;
    if (total <= m_maxBytes)
        return;
    std::sort(files.begin(), files.end(),
              [](const CachedFile& a, const CachedFile& b) { return a.used < b.used; });
    for (const CachedFile& f : files) {
        if (total <= m_maxBytes)
            break;
        if (f.name == keep)
            continue;
        // A file that could not be removed still counts, so the loop goes on to the next oldest.
        if (::unlink((m_folder + "/" + f.name).c_str()) == 0)
            total -= f.bytes;
    }
}

uint64_t DownloadCache::Bytes() const {
    std::lock_guard lock(m_mutex);
    uint64_t total = 0;
    for (const CachedFile& f : OwnFiles(m_folder))
        total += f.bytes;
    return total;
}

size_t DownloadCache::Makes() const {
    std::lock_guard lock(m_mutex);
    return m_makes;
}

// One book's extras: read once by the first to ask, the others waiting for it.
struct BookExtrasCache::Slot {
    std::once_flag once;
    BookExtras extras;
    // Stays 0 during the read, so a slot dropped before then takes nothing off the shard's total.
    size_t bytes = 0;  // counted in its shard once read
};

struct BookExtrasCache::Shard {
    std::mutex mutex;
    // Most recently shown first.
    std::list<std::pair<uint32_t, std::shared_ptr<Slot>>> order;
    // List iterators survive splice, so moving an entry to the front needs no change here.
    std::unordered_map<uint32_t, decltype(order)::iterator> rows;
    size_t bytes = 0;
    size_t reads = 0;
};

BookExtrasCache::BookExtrasCache(Reader read, size_t maxBytes)
    : m_read(std::move(read)), m_shardBytes(std::max<size_t>(1, maxBytes / kShards)) {
    for (size_t i = 0; i < kShards; ++i)
        m_shards.push_back(std::make_unique<Shard>());
}

BookExtrasCache::~BookExtrasCache() = default;

BookExtras BookExtrasCache::Get(uint32_t row) {
    Shard& shard = *m_shards[row % kShards];
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(shard.mutex);
        const auto it = shard.rows.find(row);
        if (it != shard.rows.end()) {
            shard.order.splice(shard.order.begin(), shard.order, it->second);
            slot = it->second->second;
        } else {
            // Entered before it is read, so that later callers for the row share this slot.
            slot = std::make_shared<Slot>();
            shard.order.emplace_front(row, slot);
            shard.rows.emplace(row, shard.order.begin());
        }
    }
    bool read = false;
    // Runs without the shard's lock, so a slow read holds up only callers for the same row. If the
    // reader throws, the flag stays unset and the next caller tries again.
    std::call_once(slot->once, [&] {
        slot->extras = m_read(row);
        read = true;
    });
    if (read) {
        std::lock_guard lock(shard.mutex);
        ++shard.reads;
        const auto it = shard.rows.find(row);
        // The slot may have been dropped during the read, or replaced by a new one for the same
        // row; only a slot still listed is counted.
        if (it != shard.rows.end() && it->second->second == slot) {
            slot->bytes = sizeof(Slot) + 64 + slot->extras.annotation.size() +
                          slot->extras.language.size() + slot->extras.coverType.size();
            shard.bytes += slot->bytes;
            // The oldest go, never the one just read.
            while (shard.bytes > m_shardBytes && shard.order.size() > 1) {
                // These refer into the last node, so both are used before pop_back destroys it.
                // Callers still holding the slot keep it alive.
                auto& [oldRow, oldSlot] = shard.order.back();
                shard.bytes -= oldSlot->bytes;
                shard.rows.erase(oldRow);
                shard.order.pop_back();
            }
        }
    }
    return slot->extras;
}

// Shards are locked one after another, so under load the sum is not of a single moment.
size_t BookExtrasCache::Reads() const {
    size_t reads = 0;
    for (const auto& shard : m_shards) {
        std::lock_guard lock(shard->mutex);
        reads += shard->reads;
    }
    return reads;
}

size_t BookExtrasCache::Bytes() const {
    size_t bytes = 0;
    for (const auto& shard : m_shards) {
        std::lock_guard lock(shard->mutex);
        bytes += shard->bytes;
    }
    return bytes;
}

BookExtrasLookup LookupOf(std::shared_ptr<BookExtrasCache> cache) {
    // The lambda shares ownership, so the cache lives as long as any copy of the lookup.
    return [cache = std::move(cache)](uint32_t row) { return cache->Get(row); };
}

}  // namespace pf
