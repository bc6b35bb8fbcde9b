#include "platform/http.h"

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/files.h"

namespace pf {
namespace {

using Writer = std::function<bool(std::string_view)>;

void InitCurlOnce() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
}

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
    std::chrono::steady_clock::time_point lastChange = std::chrono::steady_clock::now();
    curl_off_t lastBytes = 0;
};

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

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// How often a stop is looked at while the connection is quiet.
constexpr int kStopPollMilliseconds = 100;

// Runs the transfer, looking at the stop check between short waits, so that a stop is honoured
// at once even while the server sends nothing. The transfer's own result.
CURLcode Perform(CURL* h, const StopCheck& stop) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;
    while (running > 0) {
        if (stop && stop())
            break;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running > 0 &&
            curl_multi_poll(multi.get(), nullptr, 0, kStopPollMilliseconds, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == h)
                result = message->data.result;
        }
    }
    curl_multi_remove_handle(multi.get(), h);
    return result;
}

bool Fetch(const std::string& url, bool dropCache, const DownloadLimits& limits,
           const StopCheck& stop, const Writer& write) {
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl)
        return false;
    std::unique_ptr<curl_slist, ListDeleter> headers;
    if (dropCache) {
        curl_slist* list = curl_slist_append(nullptr, "Cache-Control: no-cache");
        if (list != nullptr)
            headers.reset(curl_slist_append(list, "Pragma: no-cache"));
        if (!headers)
            return false;
    }
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedTime.count()));
    StallWatch watch{limits.stallTimeout, stop};
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &WatchStall);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "pavrenta.filter/" PF_VERSION);
    if (headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &write);
    if (Perform(h, stop) != CURLE_OK)
        return false;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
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
    InitCurlOnce();
    const std::string address(url);
    const Status written = WriteFileAtomic(filePath, [&](const Writer& write) {
        return Fetch(address, dropCache, limits, stop, write);
    });
    return written.ok();
}

}  // namespace pf
