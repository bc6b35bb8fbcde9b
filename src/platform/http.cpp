/*
 * Streams an HTTP response into a temporary file that takes the target's name only on success. The
 * public download overloads end in the one taking both limits and a stop check, which loads
 * libcurl on first use and gives WriteFileAtomic a producer that runs Fetch. Fetch configures one
 * transfer and Perform drives it, while libcurl calls back on the same thread into WriteBody for
 * body bytes and WatchStall for progress. A failure along that path becomes false, so the producer
 * gives up and the target stays as it was.
 */
#include "platform/http.h"

// Only the types and constants of the header are used: the library itself is opened at the
// first download, so that a start that downloads nothing does not load it and the thirty
// libraries it needs.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "platform/shared_library.h"

namespace pf {
namespace {

using Writer = std::function<bool(std::string_view)>;

constexpr const char* kCurlLibrary = "libcurl.so.4";

// The few functions of libcurl that the downloads call.
struct Curl {
    // decltype only reads the header's declaration, so these members create no link-time need for
    // libcurl.
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&::curl_multi_init) multiInit = nullptr;
    decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&::curl_multi_perform) multiPerform = nullptr;
    decltype(&::curl_multi_poll) multiPoll = nullptr;
    decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
};

// The library is never closed: its functions stay bound for the rest of the run.
std::optional<std::string> OpenCurl(const char* libraryName, Curl& curl) {
    std::string reason;
    void* library = OpenSharedLibrary(libraryName, reason);
    if (library == nullptr)
        return std::string(kHttpMissingText) + " (" + reason + ")";
    // Bound into a local first: the caller's table is assigned only after every step has
    // succeeded, so it is never half filled.
    Curl bound;
    SymbolBinder bind(library);
    bind("curl_global_init", bound.globalInit);
    bind("curl_easy_init", bound.easyInit);
    bind("curl_easy_cleanup", bound.easyCleanup);
    bind("curl_easy_setopt", bound.easySetopt);
    bind("curl_easy_getinfo", bound.easyGetinfo);
    bind("curl_slist_append", bound.slistAppend);
    bind("curl_slist_free_all", bound.slistFreeAll);
    bind("curl_multi_init", bound.multiInit);
    bind("curl_multi_add_handle", bound.multiAddHandle);
    bind("curl_multi_perform", bound.multiPerform);
    bind("curl_multi_poll", bound.multiPoll);
    bind("curl_multi_info_read", bound.multiInfoRead);
    bind("curl_multi_remove_handle", bound.multiRemoveHandle);
    bind("curl_multi_cleanup", bound.multiCleanup);
    if (!bind.Missing().empty())
        return std::string(kHttpMissingText) + " (" + libraryName + ")";
    // libcurl wants this call before its other functions are used.
    if (bound.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return std::string(kHttpMissingText) + " (curl_global_init)";
    curl = bound;
    return std::nullopt;
}

struct CurlState {
    Curl curl;
    std::optional<std::string> problem;
};

// The static is initialised once, and threads arriving meanwhile wait for it. A failed load is
// kept too, so it is not tried again in this run.
const CurlState& LoadedCurl() {
    static const CurlState state = [] {
        CurlState s;
        s.problem = OpenCurl(kCurlLibrary, s.curl);
        return s;
    }();
    return state;
}

// libcurl takes a return value other than the byte count as a write error. A chunk of 1 * 16384
// bytes must return 16384; the 0 returned when the writer refuses ends the transfer.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    const size_t bytes = size * count;
    const Writer& write = *static_cast<const Writer*>(user);
    return write(std::string_view(data, bytes)) ? bytes : 0;
}

// Ends a transfer that has received no byte for the stall timeout, before or during the body,
// or that the caller asks to stop.
struct StallWatch {
    std::chrono::steady_clock::duration limit;
    const StopCheck& stop;
    // Starts at construction, so connecting and waiting for the first body byte count towards the
    // limit.
    std::chrono::steady_clock::time_point lastChange = std::chrono::steady_clock::now();
    curl_off_t lastBytes = 0;
};

// A nonzero return makes libcurl abort the transfer. With a limit of 30 seconds and the last
// change at second 10, a call at second 40 still continues, since 30 > 30 is false; a later one
// aborts.
int WatchStall(void* user, curl_off_t /*dltotal*/, curl_off_t dlnow, curl_off_t /*ultotal*/,
               curl_off_t /*ulnow*/) {
    StallWatch& watch = *static_cast<StallWatch*>(user);
    if (watch.stop && watch.stop())
        return 1;
    const auto now = std::chrono::steady_clock::now();
    if (dlnow != watch.lastBytes) {
        watch.lastBytes = dlnow;
        watch.lastChange = now;
        return 0;
    }
    return now - watch.lastChange > watch.limit ? 1 : 0;
}

// How often a stop is looked at while the connection is quiet.
constexpr int kStopPollMilliseconds = 100;

// Runs the transfer, looking at the stop check between short waits, so that a stop is honoured
// at once even while the server sends nothing. The transfer's own result.
CURLcode Perform(const Curl& api, CURL* h, const StopCheck& stop) {
    auto multiCleanup = [&api](CURLM* multi) { api.multiCleanup(multi); };
    std::unique_ptr<CURLM, decltype(multiCleanup)> multi(api.multiInit(), multiCleanup);
    if (!multi || api.multiAddHandle(multi.get(), h) != CURLM_OK)
        return CURLE_FAILED_INIT;
    // Stays the result when the stop check breaks the loop, so a stopped transfer counts as
    // failed.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;
    while (running > 0) {
        if (stop && stop())
            break;
        if (api.multiPerform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        // Waits for socket activity or 100 ms, whichever comes first, so the loop neither spins
        // nor leaves a stop unnoticed for long.
        if (running > 0 &&
            api.multiPoll(multi.get(), nullptr, 0, kStopPollMilliseconds, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    // multiPerform can return CURLM_OK although the transfer failed; the transfer's own outcome
    // arrives only in its DONE message.
    if (running == 0) {
        int left = 0;
        while (CURLMsg* message = api.multiInfoRead(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == h)
                result = message->data.result;
        }
    }
    // Must come before the multi handle is cleaned up on return and before Fetch cleans up the
    // easy handle.
    api.multiRemoveHandle(multi.get(), h);
    return result;
}

bool Fetch(const Curl& api, const std::string& url, bool dropCache, const DownloadLimits& limits,
           const StopCheck& stop, const Writer& write) {
    auto easyCleanup = [&api](CURL* h) { api.easyCleanup(h); };
    auto slistFree = [&api](curl_slist* list) { api.slistFreeAll(list); };
    std::unique_ptr<CURL, decltype(easyCleanup)> curl(api.easyInit(), easyCleanup);
    if (!curl)
        return false;
    // libcurl keeps a pointer to the list without copying it, so its owner lives outside the if
    // block and outlasts the transfer.
    std::unique_ptr<curl_slist, decltype(slistFree)> headers(nullptr, slistFree);
    if (dropCache) {
        curl_slist* list = api.slistAppend(nullptr, "Cache-Control: no-cache");
        if (list != nullptr)
            headers.reset(api.slistAppend(list, "Pragma: no-cache"));
        if (!headers)
            return false;
    }
    CURL* h = curl.get();
    const auto setopt = api.easySetopt;
    setopt(h, CURLOPT_URL, url.c_str());
    // setopt is variadic and reads integer options as long, hence the L suffixes and the casts
    // below.
    setopt(h, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals, which would affect the whole process and its other
    // threads.
    setopt(h, CURLOPT_NOSIGNAL, 1L);
    setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have their own protocol list; this stops a server from sending the transfer on to
    // another scheme.
    setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    setopt(h, CURLOPT_MAXREDIRS, limits.maxRedirects);
    setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connectTimeout.count()));
    // Catches what WatchStall cannot: one byte every 20 seconds keeps resetting its clock, but is
    // far below the default 1024 bytes per second and ends after about 60 seconds.
    setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedTime.count()));
    StallWatch watch{limits.stallTimeout, stop};
    // Progress callbacks are off by default; without this WatchStall would not be called.
    setopt(h, CURLOPT_NOPROGRESS, 0L);
    setopt(h, CURLOPT_XFERINFOFUNCTION, &WatchStall);
    setopt(h, CURLOPT_XFERINFODATA, &watch);
    // Turns statuses from 400 up into a transfer error, so an error page is not taken for the
    // file.
    setopt(h, CURLOPT_FAILONERROR, 1L);
    setopt(h, CURLOPT_USERAGENT, "pavrenta.filter/" PF_VERSION);
    if (headers)
        setopt(h, CURLOPT_HTTPHEADER, headers.get());
    setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
    setopt(h, CURLOPT_WRITEDATA, &write);
    if (Perform(api, h, stop) != CURLE_OK)
        return false;
    // Perform can succeed with a status outside 2xx, such as a 304; false here keeps that body
    // from being put in place.
    long status = 0;
    api.easyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status <= 299;
}

}  // namespace

bool DownloadUrl(std::string_view url, std::string_view filePath, bool dropCache) {
    return DownloadUrl(url, filePath, dropCache, DownloadLimits{});
}

bool DownloadUrl(std::string_view url, std::string_view filePath, bool dropCache,
                 const StopCheck& stop) {
    return DownloadUrl(url, filePath, dropCache, DownloadLimits{}, stop);
}

bool DownloadUrl(std::string_view url, std::string_view filePath, bool dropCache,
                 const DownloadLimits& limits, const StopCheck& stop) {
    const CurlState& loaded = LoadedCurl();
    if (loaded.problem)
        return false;
    // A string_view need not end in a null byte, which c_str() in Fetch guarantees.
    const std::string address(url);
    const Status written = WriteFileAtomic(filePath, [&](const Writer& write) {
        return Fetch(loaded.curl, address, dropCache, limits, stop, write);
    });
    return written.ok();
}

// Asking triggers the load itself if no download has run yet.
std::optional<std::string> HttpUnavailable() {
    return LoadedCurl().problem;
}

namespace detail {
std::optional<std::string> TryOpenHttpLibrary(const char* libraryName) {
    // The table is thrown away and LoadedCurl's state is untouched, so downloads do not notice
    // this call.
    Curl unused;
    return OpenCurl(libraryName, unused);
}
}  // namespace detail

}  // namespace pf
