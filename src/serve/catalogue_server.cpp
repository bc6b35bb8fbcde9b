#include "serve/catalogue_server.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/text.h"
#include "catalogue/index_commit.h"
#include "catalogue/load_catalogue.h"
#include "platform/paths.h"
#include "serve/downloads.h"
#include "serve/opds_feeds.h"
#include "serve/phone_page.h"

namespace pf {
namespace {

constexpr std::string_view kLoadFailedText = "Каталогът не може да бъде зареден.";

std::string IndexPath(std::string_view programFolder) {
    return JoinPath(programFolder, kIndexFileName);
}

bool CommitUnderWay(std::string_view programFolder) {
    return FileExists(JoinPath(programFolder, kCommitRecordName));
}

serve::HttpResponse FromReply(OpdsReply reply) {
    serve::HttpResponse response;
    response.status = reply.status;
    response.headers.emplace_back("Content-Type", std::move(reply.contentType));
    response.body = std::move(reply.body);
    return response;
}

// The validators of a feed: the same index gives the same bytes, so its stamp and the request's
// target make a tag that changes with a rebuild.
void AddValidators(const CatalogueSnapshot& snapshot, const serve::HttpRequest& request,
                   serve::HttpResponse& response) {
    if (response.status != 200)
        return;
    const FileIdentity& s = snapshot.indexIdentity;
    const uint64_t target = std::hash<std::string>{}(request.target);
    char tag[96];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx-%llx\"",
                  static_cast<unsigned long long>(s.inode), static_cast<unsigned long long>(s.size),
                  static_cast<unsigned long long>(s.mtimeNanoseconds),
                  static_cast<unsigned long long>(target));
    response.etag = tag;
    response.lastModified = s.mtimeNanoseconds / 1000000000;
}

bool IsBookPath(std::string_view path) {
    return path.starts_with("/opds/book/") || path.starts_with("/opds/cover/") ||
           path.starts_with("/opds/thumb/");
}

// A book sent whole, or the first part of one: what a download counts as.
bool IsDownload(const serve::HttpRequest& request, const serve::HttpResponse& response) {
    if (request.method != "GET" || !request.path.starts_with("/opds/book/"))
        return false;
    if (response.status == 200)
        return true;
    if (response.status != 206)
        return false;
    for (const auto& [name, value] : response.headers)
        if (EqualsIgnoringCase(name, "Content-Range"))
            return value.starts_with("bytes 0-");
    return false;
}

// Past this a body is made anew each time rather than kept.
constexpr size_t kMaxKeptBody = 256 * 1024;

}  // namespace

// The feeds and pages are made from the snapshot and the target alone, so an answer made once
// serves every later request of that target, packed and not. A few shards of least recently used
// lists keep the request threads off one another's lock.
class AnswerCache {
  public:
    static constexpr size_t kShards = 8;
    static constexpr size_t kPerShard = 32;

    std::shared_ptr<const serve::HttpResponse> Find(const std::string& target) {
        Shard& shard = ShardOf(target);
        const std::lock_guard lock(shard.mutex);
        const auto it = shard.byTarget.find(target);
        if (it == shard.byTarget.end())
            return nullptr;
        shard.order.splice(shard.order.begin(), shard.order, it->second);
        reused_.fetch_add(1, std::memory_order_relaxed);
        return it->second->answer;
    }

    void Keep(const std::string& target, std::shared_ptr<const serve::HttpResponse> answer) {
        Shard& shard = ShardOf(target);
        const std::lock_guard lock(shard.mutex);
        const auto it = shard.byTarget.find(target);
        if (it != shard.byTarget.end()) {
            // Another thread made it meanwhile, or it comes back packed now.
            if (answer->gzipped && !it->second->answer->gzipped)
                it->second->answer = std::move(answer);
            return;
        }
        shard.order.push_front({target, std::move(answer)});
        shard.byTarget.emplace(target, shard.order.begin());
        if (shard.order.size() > kPerShard) {
            shard.byTarget.erase(shard.order.back().target);
            shard.order.pop_back();
        }
    }

    uint64_t Reused() const { return reused_.load(std::memory_order_relaxed); }
    size_t Size() {
        size_t n = 0;
        for (Shard& shard : shards_) {
            const std::lock_guard lock(shard.mutex);
            n += shard.order.size();
        }
        return n;
    }

  private:
    struct Kept {
        std::string target;
        std::shared_ptr<const serve::HttpResponse> answer;
    };
    struct Shard {
        std::mutex mutex;
        std::list<Kept> order;  // most recently used first
        std::unordered_map<std::string, std::list<Kept>::iterator> byTarget;
    };
    Shard& ShardOf(const std::string& target) {
        return shards_[std::hash<std::string>{}(target) % kShards];
    }
    Shard shards_[kShards];
    std::atomic<uint64_t> reused_{0};
};

std::shared_ptr<const CatalogueSnapshot> LoadCatalogueSnapshot(
    const CatalogueServerOptions& options, std::shared_ptr<DownloadCache> cache,
    std::string& error) {
    auto snapshot = std::make_shared<CatalogueSnapshot>();
    // The stamp is taken before the load: a rebuild in between is seen at the next look.
    const std::optional<FileIdentity> stamp = IdentityOfFile(IndexPath(options.programFolder));
    CatalogueLoad load = LoadCatalogue(options.programFolder, options.decimalSeparator);
    if (load.failure) {
        error = std::string(kLoadFailedText) + "\n" + FailureReport(load.failure->error);
        return nullptr;
    }
    snapshot->catalogue = std::move(load.catalogue);
    snapshot->settings = options.settings;
    snapshot->index = BuildOpdsIndex(snapshot->catalogue, snapshot->settings);
    snapshot->indexIdentity = stamp.value_or(FileIdentity{});
    if (!cache)
        cache = std::make_shared<DownloadCache>(
            options.cacheFolder.empty()
                ? DefaultDownloadCacheFolder()
                : NativePath(JoinPath(InternalPath(options.cacheFolder), "epub")));
    snapshot->cache = std::move(cache);
    // The lookup holds the snapshot's own tables, which stay where they are while it lives.
    snapshot->extras = MakeBookExtrasLookup(snapshot->catalogue, snapshot->index,
                                            snapshot->settings, snapshot->cache.get());
    snapshot->answers = std::make_shared<AnswerCache>();
    return snapshot;
}

serve::HttpResponse RespondFromSnapshot(const CatalogueSnapshot& snapshot,
                                        const serve::HttpRequest& request) {
    const std::string& path = request.path;
    // A NUL sent as %00 is cut off by the decoding: such a target names nothing of ours.
    if (request.target.find('\0') != std::string::npos ||
        request.target.find("%00") != std::string::npos)
        return serve::ErrorResponse(400);
    if (IsBookPath(path)) {
        std::optional<serve::HttpResponse> book =
            BookRoute(snapshot.catalogue, snapshot.index, snapshot.settings, path, *snapshot.cache);
        return book ? std::move(*book) : serve::ErrorResponse(404);
    }
    const bool feed = path == kOpdsRoot || path.starts_with(std::string(kOpdsRoot) + "/");
    if (!feed && !IsPagePath(path))
        return serve::ErrorResponse(404);
    // Packed only once a client takes gzip: most answers never go out packed.
    const bool gzip = serve::TakesGzip(request);
    if (snapshot.answers)
        if (const auto kept = snapshot.answers->Find(request.target)) {
            if (!gzip || kept->gzipped)
                return *kept;
            serve::HttpResponse packed = *kept;
            serve::PackBeforehand(packed);
            if (packed.gzipped)
                snapshot.answers->Keep(request.target,
                                       std::make_shared<const serve::HttpResponse>(packed));
            return packed;
        }
    serve::HttpResponse response;
    if (feed)
        response = FromReply(OpdsRespond(snapshot.catalogue, snapshot.index, path,
                                         request.RawQuery(), snapshot.extras));
    else
        response = FromReply(PageRespond(snapshot.catalogue, snapshot.index, path,
                                         request.RawQuery(), snapshot.extras));
    AddValidators(snapshot, request, response);
    // Only what was found is kept: a stream of unknown names would push the feeds out.
    if (snapshot.answers && response.status == 200 && response.body.size() <= kMaxKeptBody) {
        if (gzip)
            serve::PackBeforehand(response);
        snapshot.answers->Keep(request.target,
                               std::make_shared<const serve::HttpResponse>(response));
    }
    return response;
}

uint64_t AnswersReused(const CatalogueSnapshot& snapshot) {
    return snapshot.answers ? snapshot.answers->Reused() : 0;
}

size_t AnswersKept(const CatalogueSnapshot& snapshot) {
    return snapshot.answers ? snapshot.answers->Size() : 0;
}

struct CatalogueServer::State {
    CatalogueServerOptions options;
    serve::HttpServer http;
    mutable std::mutex mutex;  // guards snapshot
    std::shared_ptr<const CatalogueSnapshot> snapshot;
    std::shared_ptr<DownloadCache> cache;  // one for every snapshot taken
    std::atomic<uint64_t> downloads{0};
    std::atomic<uint64_t> taken{0};
    std::atomic<bool> running{false};
    std::thread follower;
    std::mutex stopMutex;
    std::condition_variable stopChanged;
    bool stopping = false;

    std::shared_ptr<const CatalogueSnapshot> Current() const {
        const std::lock_guard lock(mutex);
        return snapshot;
    }
    void Take(std::shared_ptr<const CatalogueSnapshot> next) {
        std::shared_ptr<const CatalogueSnapshot> old;
        {
            const std::lock_guard lock(mutex);
            old = std::move(snapshot);
            snapshot = std::move(next);
        }
        if (snapshot)
            taken.fetch_add(1);
        // The old table is let go here, off the lock, unless a request still holds it.
    }
    void Tell(std::string_view line) const {
        if (options.tell)
            options.tell(line);
    }
    // Sleeps for the refresh time; false once Stop asks to end.
    bool Wait() {
        std::unique_lock lock(stopMutex);
        return !stopChanged.wait_for(lock, std::chrono::milliseconds(options.refreshMilliseconds),
                                     [this] { return stopping; });
    }
    bool Stopping() {
        const std::lock_guard lock(stopMutex);
        return stopping;
    }

    // Looks at the index once a refresh time and takes a rebuilt catalogue once its commit is
    // through; one that cannot be loaded leaves the one served as it is.
    void Follow() {
        std::optional<FileIdentity> failed;
        while (Wait()) {
            const std::string& folder = options.programFolder;
            if (CommitUnderWay(folder))
                continue;
            const std::optional<FileIdentity> stamp = IdentityOfFile(IndexPath(folder));
            if (!stamp || *stamp == Current()->indexIdentity || stamp == failed)
                continue;
            std::string error;
            std::shared_ptr<const CatalogueSnapshot> next =
                LoadCatalogueSnapshot(options, cache, error);
            if (Stopping())
                return;
            // A commit begun while it loaded may have given it a new index and an old main INI
            // file: it is loaded again at the next look.
            if (CommitUnderWay(folder) || IdentityOfFile(IndexPath(folder)) != stamp ||
                (next && next->indexIdentity != *stamp))
                continue;
            if (!next) {
                failed = stamp;
                Tell(error);
                continue;
            }
            failed.reset();
            const size_t works = next->index.present.size();
            Take(std::move(next));
            Tell("Каталогът е зареден наново: " + std::to_string(works) + " произведения с файл.");
        }
    }
};

CatalogueServer::CatalogueServer() : state_(std::make_unique<State>()) {}

CatalogueServer::~CatalogueServer() {
    Stop();
}

bool CatalogueServer::Start(const CatalogueServerOptions& options, std::string& error) {
    Stop();
    State& state = *state_;
    state.options = options;
    state.options.programFolder = InternalPath(options.programFolder);
    std::shared_ptr<const CatalogueSnapshot> first =
        LoadCatalogueSnapshot(state.options, nullptr, error);
    if (!first)
        return false;
    state.cache = first->cache;
    state.taken.store(0);
    state.downloads.store(0);
    state.Take(std::move(first));
    State* const shared = state_.get();
    const serve::HttpHandler handler = [shared](const serve::HttpRequest& request) {
        // The request keeps the table it began with, whatever is taken meanwhile.
        const std::shared_ptr<const CatalogueSnapshot> snapshot = shared->Current();
        serve::HttpResponse response = RespondFromSnapshot(*snapshot, request);
        if (IsDownload(request, response))
            shared->downloads.fetch_add(1);
        return response;
    };
    if (!state.http.Start(state.options.http, handler, error)) {
        state.Take(nullptr);
        state.taken.store(0);
        return false;
    }
    {
        const std::lock_guard lock(state.stopMutex);
        state.stopping = false;
    }
    state.follower = std::thread([shared] { shared->Follow(); });
    state.running.store(true);
    return true;
}

void CatalogueServer::Stop() {
    State& state = *state_;
    {
        const std::lock_guard lock(state.stopMutex);
        state.stopping = true;
    }
    state.stopChanged.notify_all();
    if (state.follower.joinable())
        state.follower.join();
    state.http.Stop();
    state.running.store(false);
    // The tables go with the serving; the counts stay to be read.
    const std::lock_guard lock(state.mutex);
    state.snapshot.reset();
}

bool CatalogueServer::Running() const {
    return state_->running.load();
}

uint16_t CatalogueServer::Port() const {
    return state_->http.Port();
}

std::string CatalogueServer::Address() const {
    const std::string& address = state_->options.http.address;
    return "http://" + address + ":" + std::to_string(Port()) + std::string(kOpdsRoot);
}

uint64_t CatalogueServer::DownloadsServed() const {
    return state_->downloads.load();
}

uint64_t CatalogueServer::CataloguesTaken() const {
    return state_->taken.load();
}

size_t CatalogueServer::PresentWorks() const {
    const std::shared_ptr<const CatalogueSnapshot> snapshot = state_->Current();
    return snapshot ? snapshot->index.present.size() : 0;
}

}  // namespace pf
