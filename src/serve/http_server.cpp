/*
 * Serves GET and HEAD over HTTP through libmicrohttpd, which is opened at run time. Start() checks
 * the options, starts a daemon whose pool threads call back into the functions here, then starts a
 * watch thread; Stop() ends the two in reverse order. For one request TargetSeen makes a mark,
 * Answer refuses it or runs the handler, Send queues the resulting HttpResponse, and Completed
 * frees the mark. The callbacks reach the shared State through a raw pointer given to the daemon,
 * so State must outlive it. The set of open links, under linksMutex, ties those callbacks to the
 * watch thread.
 */
#include "serve/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/shared_library.h"

namespace pf::serve {

namespace {

using Clock = std::chrono::steady_clock;

// libmicrohttpd and zlib are opened when a server first starts, so that the commands that serve
// nothing load neither.
struct MhdFunctions {
    // The types come from microhttpd.h, so a call through a pointer is checked like a direct one.
    // A field added here needs its own bind line in OpenMhd, or it stays null.
    decltype(&MHD_start_daemon) startDaemon = nullptr;
    decltype(&MHD_stop_daemon) stopDaemon = nullptr;
    decltype(&MHD_get_daemon_info) getDaemonInfo = nullptr;
    decltype(&MHD_get_connection_info) getConnectionInfo = nullptr;
    decltype(&MHD_lookup_connection_value) lookupConnectionValue = nullptr;
    decltype(&MHD_get_connection_values) getConnectionValues = nullptr;
    decltype(&MHD_create_response_from_buffer) createResponseFromBuffer = nullptr;
    decltype(&MHD_create_response_from_fd_at_offset64) createResponseFromFd = nullptr;
    decltype(&MHD_add_response_header) addResponseHeader = nullptr;
    decltype(&MHD_queue_response) queueResponse = nullptr;
    decltype(&MHD_destroy_response) destroyResponse = nullptr;
};

struct Zlib {
    // deflateInit2 is a macro in zlib.h; the function the library exports is deflateInit2_, which
    // also takes the zlib version and the size of z_stream, so Gzip passes both itself.
    decltype(&::deflateInit2_) init = nullptr;
    decltype(&::deflateBound) bound = nullptr;
    decltype(&::deflate) pack = nullptr;
    decltype(&::deflateEnd) end = nullptr;
};

constexpr const char* kMhdLibrary = "libmicrohttpd.so.12";

MhdFunctions g_mhd;
std::string g_mhdProblem;
std::once_flag g_mhdOnce;

// Opens libmicrohttpd once; empty, or why it could not be.
const std::string& OpenMhd() {
    // The outcome lasts as long as the process: after a failure, each later Start() reports the
    // same message and the library is not tried again.
    std::call_once(g_mhdOnce, [] {
        std::string reason;
        void* library = OpenSharedLibrary(kMhdLibrary, reason);
        if (!library) {
            g_mhdProblem = reason;
            return;
        }
        // Bound into a local copy first, so that g_mhd is either complete or untouched.
        MhdFunctions f;
        SymbolBinder bind(library);
        bind("MHD_start_daemon", f.startDaemon);
        bind("MHD_stop_daemon", f.stopDaemon);
        bind("MHD_get_daemon_info", f.getDaemonInfo);
        bind("MHD_get_connection_info", f.getConnectionInfo);
        bind("MHD_lookup_connection_value", f.lookupConnectionValue);
        bind("MHD_get_connection_values", f.getConnectionValues);
        bind("MHD_create_response_from_buffer", f.createResponseFromBuffer);
        bind("MHD_create_response_from_fd_at_offset64", f.createResponseFromFd);
        bind("MHD_add_response_header", f.addResponseHeader);
        bind("MHD_queue_response", f.queueResponse);
        bind("MHD_destroy_response", f.destroyResponse);
        if (!bind.Missing().empty())
            g_mhdProblem = "няма " + bind.Missing();
        else
            g_mhd = f;
    });
    return g_mhdProblem;
}

// Only called once a daemon runs, so the library is open.
const MhdFunctions& Mhd() {
    return g_mhd;
}

const Zlib* OpenZlib() {
    // Set up once even when several pool threads pack their first body together. A failure is
    // remembered as null, and bodies then go out unpacked.
    static const Zlib* const zlib = []() -> const Zlib* {
        std::string reason;
        void* library = OpenSharedLibrary("libz.so.1", reason);
        if (!library)
            return nullptr;
        // Static, because the pointer returned below must outlive the lambda.
        static Zlib f;
        SymbolBinder bind(library);
        bind("deflateInit2_", f.init);
        bind("deflateBound", f.bound);
        bind("deflate", f.pack);
        bind("deflateEnd", f.end);
        return bind.Missing().empty() ? &f : nullptr;
    }();
    return zlib;
}

// A connection as the watch on slow heads sees it.
struct Link {
    // Connected makes the Link and deletes it. This stays -1 when libmicrohttpd gives no
    // descriptor, and Watch then passes the link by.
    int socket = -1;
    Clock::time_point since;  // when it opened, or when its last answer was done
    bool inHead = true;       // its request head is not all in yet
};

}  // namespace

// Everything the pool threads and the watch thread share.
struct HttpServer::State {
    // The options and the handler are read by those threads without a lock, so they may change
    // only while neither the daemon nor the watch runs.
    HttpServerOptions options;
    HttpHandler handler;
    MHD_Daemon* daemon = nullptr;
    uint16_t port = 0;
    // Counts open connections, including the one being answered; atomic because several pool
    // threads change it.
    std::atomic<unsigned> connections{0};

    // libmicrohttpd's timeout is for idle connections only: one that sends a byte of its head
    // now and then would be kept for ever. A thread of ours shuts those down.
    std::mutex linksMutex;  // guards links, and that a socket in it is still open
    std::unordered_set<Link*> links;
    std::thread watch;
    std::mutex watchMutex;
    std::condition_variable watchWake;
    // Guarded by watchMutex, so that a change by Stop() cannot slip in between the check and the
    // wait.
    bool watchEnds = false;

    // Body of the watch thread: looks over the open links until Stop() sets watchEnds.
    void Watch() {
        std::unique_lock wait(watchMutex);
        // wait_for returns the predicate's value: false after 200 ms without a stop, which runs
        // another round, and true once watchEnds is set, which leaves the loop. With headSeconds
        // at 5, a slow head is therefore cut some 5 to 5.2 seconds after `since`.
        while (!watchWake.wait_for(wait, std::chrono::milliseconds(200),
                                   [this] { return watchEnds; })) {
            const Clock::time_point limit =
                Clock::now() - std::chrono::seconds(options.headSeconds);
            const std::lock_guard lock(linksMutex);
            for (Link* link : links)
                if (link->inHead && link->since < limit && link->socket >= 0) {
                    // libmicrohttpd reads the end of the stream and closes it itself.
                    ::shutdown(link->socket, SHUT_RDWR);
                    // Keeps the next rounds from shutting the same socket down again before
                    // libmicrohttpd has closed it.
                    link->inHead = false;
                }
        }
    }
    // Moves a connection between the two states Watch tells apart. Answer passes true once the
    // head is in, which takes the link out of the watch; Completed passes false, which starts the
    // clock for the next head. The Link is the one Connected stored as the socket context.
    void HeadDone(MHD_Connection* connection, bool done) {
        const MHD_ConnectionInfo* info =
            Mhd().getConnectionInfo(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        if (!info || !info->socket_context)
            return;
        auto* link = static_cast<Link*>(info->socket_context);
        const std::lock_guard lock(linksMutex);
        link->inHead = !done;
        link->since = Clock::now();
    }
};

// Sizes are compared first, so a name that is only a prefix does not match, and strncasecmp needs
// no terminator on the view. A missing header and one with an empty value look the same to the
// caller.
std::string HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    return {};
}

std::string HttpRequest::RawQuery() const {
    // Only the first "?" splits: "/a?x=1?y" gives "x=1?y".
    const size_t mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

namespace {

// The sentence shown on the error page. A status without a case of its own, 500 among them, gets
// the internal error text.
const char* ReasonOf(int status) {
    switch (status) {
        case 400:
            return "Грешна заявка";
        case 401:
            return "Нужна е парола";
        case 403:
            return "Забранено";
        case 404:
            return "Няма такава страница";
        case 405:
            return "Методът не е позволен";
        case 413:
            return "Заявката не може да има тяло";
        case 414:
            return "Адресът е твърде дълъг";
        case 416:
            return "Исканата част е извън файла";
        case 431:
            return "Заглавките на заявката са твърде големи";
        case 503:
            return "Сървърът е зает, опитайте по-късно";
        default:
            return "Вътрешна грешка на сървъра";
    }
}

// Per-connection state: a request is answered at its first call, once the headers are in.
struct RequestMark {
    // `first` holds until Answer's first call for the request; `seen` is set once Answer goes on
    // to make the reply, so that later calls do not make a second one.
    bool first = true;
    bool seen = false;
    std::string target;
};

// Told the target before libmicrohttpd decodes it, for the query as it was sent.
void* TargetSeen(void*, const char* uri, MHD_Connection*) {
    // libmicrohttpd hands the returned pointer to Answer as the initial *connectionCls, and
    // Completed deletes it.
    auto* mark = new RequestMark;
    mark->target = uri ? uri : "";
    return mark;
}

MHD_Result Collect(void* cls, MHD_ValueKind, const char* key, const char* value) {
    // The list is the request's headers or its query, whichever Answer passed. An argument without
    // a value, as in "?a", is stored with an empty one and so looks like "?a=".
    auto* list = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    list->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

bool AcceptsGzip(const std::string& accept) {
    // "gzip" as a token, unless given q=0.
    size_t at = 0;
    // For "br, gzip;q=0.5" the first item is passed over, the second loses its leading space and
    // splits into the coding "gzip" and the parameter "q=0.5", which is not zero, so the result is
    // true.
    while (at < accept.size()) {
        size_t comma = accept.find(',', at);
        std::string item =
            accept.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? accept.size() : comma + 1;
        const size_t start = item.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        item.erase(0, start);
        const size_t semicolon = item.find(';');
        std::string coding = item.substr(0, semicolon);
        while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
            coding.pop_back();
        // "*" stands for any coding, so it takes gzip too.
        if (strcasecmp(coding.c_str(), "gzip") != 0 && coding != "*")
            continue;
        if (semicolon == std::string::npos)
            return true;
        std::string q = item.substr(semicolon + 1);
        q.erase(std::remove(q.begin(), q.end(), ' '), q.end());
        // A weight is zero when only zeros and dots follow "q=": "q=0" and "q=0.000" refuse gzip,
        // while "q=0.5" stops at the 5 and accepts it.
        return !(q.starts_with("q=0") && q.find_first_not_of("0.", 2) == std::string::npos);
    }
    return false;
}

// Packs the whole body in one deflate call. On false, `out` may be empty or hold part of a stream,
// so callers must drop it.
bool Gzip(const std::string& in, std::string& out) {
    const Zlib* zlib = OpenZlib();
    if (!zlib)
        return false;  // sent as it is
    z_stream stream{};
    // 15 is the largest window, and adding 16 asks zlib for a gzip header and trailer instead of
    // its own, which is the format Content-Encoding: gzip names.
    if (zlib->init(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                   static_cast<int>(sizeof(z_stream))) != Z_OK)
        return false;
    // Asked after init, because the bound depends on the stream's settings. With that much room a
    // single Z_FINISH call can end the stream.
    out.resize(zlib->bound(&stream, in.size()) + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = zlib->pack(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Runs whatever deflate returned, as it frees what init allocated.
    zlib->end(&stream);
    return result == Z_STREAM_END;
}

// Goes by the first Content-Type alone; an answer without one is sent unpacked. "xml" may stand
// anywhere in the value, so "image/svg+xml" counts.
bool Compressible(const HttpResponse& answer) {
    for (const auto& [name, value] : answer.headers)
        if (strcasecmp(name.c_str(), "Content-Type") == 0)
            return value.starts_with("text/") || value.find("xml") != std::string::npos ||
                   value.find("json") != std::string::npos;
    return false;
}

}  // namespace

void PackBeforehand(HttpResponse& answer) {
    // The same conditions under which Send packs a body; change them together, or the copy made
    // here goes unused. The plain body stays for clients that do not take gzip.
    if (answer.status != 200 || !answer.file.empty() || answer.body.size() <= 256 ||
        !Compressible(answer))
        return;
    auto packed = std::make_shared<std::string>();
    if (Gzip(answer.body, *packed))
        answer.gzipped = std::move(packed);
}

bool TakesGzip(const HttpRequest& request) {
    return AcceptsGzip(request.Header("Accept-Encoding"));
}

namespace {

// One range of "bytes=A-B", "bytes=A-" or "bytes=-N" within a file of `size` bytes. 0: no range
// asked (or one we do not take: several, another unit), the whole file goes; 1: a range; -1: none
// of it lies in the file.
int ParseRange(const std::string& header, int64_t size, int64_t& first, int64_t& last) {
    if (!header.starts_with("bytes=") || header.find(',') != std::string::npos)
        return 0;
    const std::string range = header.substr(6);
    const size_t dash = range.find('-');
    if (dash == std::string::npos)
        return 0;
    const std::string from = range.substr(0, dash), to = range.substr(dash + 1);
    auto number = [](const std::string& text, int64_t& value) {
        // Eighteen digits always fit in an int64_t, so stoll cannot throw. A longer number makes
        // the header count as one we do not take.
        if (text.empty() || text.size() > 18 ||
            text.find_first_not_of("0123456789") != std::string::npos)
            return false;
        value = std::stoll(text);
        return true;
    };
    int64_t a = 0, b = 0;
    if (from.empty()) {
        if (!number(to, b))
            return 0;
        if (b == 0 || size == 0)
            return -1;
        // In a file of 1000 bytes "bytes=-200" gives 800 to 999, and "bytes=-5000" starts at 0 and
        // gives the whole file.
        first = b >= size ? 0 : size - b;
        last = size - 1;
        return 1;
    }
    if (!number(from, a))
        return 0;
    // A range that runs backwards, such as "bytes=9-3", counts as malformed, so the whole file
    // goes rather than a 416.
    if (!to.empty() && (!number(to, b) || b < a))
        return 0;
    // Also catches every start in an empty file, where there is no last byte to name.
    if (a >= size)
        return -1;
    first = a;
    // An end past the file is cut to its last byte: "bytes=900-5000" of 1000 bytes gives 900 to
    // 999.
    last = to.empty() || b >= size ? size - 1 : b;
    return 1;
}

// If-None-Match decides alone when it is present; the date is looked at only without it.
bool NotModified(const HttpRequest& request, const HttpResponse& answer) {
    const std::string match = request.Header("If-None-Match");
    if (!match.empty()) {
        if (answer.etag.empty())
            return false;
        if (match.find_first_not_of(" ") != std::string::npos &&
            match.substr(match.find_first_not_of(" ")) == "*")
            return true;
        // A list of tags, weak ones matching too.
        return match.find(answer.etag) != std::string::npos;
    }
    // Dates count in whole seconds, and one that does not parse comes back as -1 and is ignored,
    // so the full answer goes out.
    const std::string since = request.Header("If-Modified-Since");
    if (since.empty() || answer.lastModified == 0)
        return false;
    const int64_t when = ParseHttpDate(since);
    return when >= 0 && answer.lastModified <= when;
}

// What the log line reports; status 0 means that no response was queued.
struct Sent {
    int status;
    uint64_t bytes;
};

// Turns the handler's answer into a libmicrohttpd response and queues it. It changes `answer` on
// the way: errors met here replace its status, headers and body, and clearing `file` sends it
// through the buffer branch below.
Sent Send(MHD_Connection* connection, const HttpRequest& request, HttpResponse& answer, bool head) {
    if (answer.status == 200 && (!answer.etag.empty() || answer.lastModified) &&
        NotModified(request, answer)) {
        answer.status = 304;
        answer.body.clear();
        answer.file.clear();
    }
    // Added before the file is opened, so that the 404 and 416 below, which replace all the
    // headers, carry no validators.
    if (!answer.etag.empty())
        answer.headers.emplace_back("ETag", answer.etag);
    if (answer.lastModified)
        answer.headers.emplace_back("Last-Modified", HttpDate(answer.lastModified));

    MHD_Response* response = nullptr;
    uint64_t bytes = 0;
    if (!answer.file.empty()) {
        const int fd = open(answer.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat info {};
        // A file that is gone, a symbolic link as the last part of the path (O_NOFOLLOW) and
        // anything but a regular file all end as 404.
        if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (fd >= 0)
                close(fd);
            HttpResponse missing = ErrorResponse(404);
            answer.status = 404;
            answer.headers = missing.headers;
            answer.body = missing.body;
            answer.file.clear();
        } else {
            // Taken from the open descriptor, so size and content belong to the same file even if
            // the path is replaced meanwhile.
            const int64_t size = info.st_size;
            // These describe the whole file and stand unless ParseRange returns 1. For an empty
            // file `last` is -1, and the length below comes to 0.
            int64_t first = 0, last = size - 1;
            const int range =
                answer.status == 200 ? ParseRange(request.Header("Range"), size, first, last) : 0;
            answer.headers.emplace_back("Accept-Ranges", "bytes");
            if (range < 0) {
                close(fd);
                HttpResponse refused = ErrorResponse(416);
                answer.status = 416;
                answer.headers = refused.headers;
                answer.headers.emplace_back("Accept-Ranges", "bytes");
                answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
                answer.body = refused.body;
                answer.file.clear();
            } else {
                if (range > 0) {
                    answer.status = 206;
                    answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) +
                                                                     "-" + std::to_string(last) +
                                                                     "/" + std::to_string(size));
                }
                // Both ends are included: 800 to 999 is 200 bytes.
                bytes = static_cast<uint64_t>(size == 0 ? 0 : last - first + 1);
                // libmicrohttpd takes the descriptor and closes it with the response.
                response = Mhd().createResponseFromFd(bytes, fd, static_cast<uint64_t>(first));
                // No response took the descriptor over, so it is still ours to close. `file` stays
                // set, which skips the buffer branch, and the null response ends in {0, 0}.
                if (!response)
                    close(fd);
            }
        }
    }
    // Not an else: the file branch clears `file` when it falls back to an error page or a 416, and
    // that page is sent from here.
    if (answer.file.empty()) {
        const std::string* payload = &answer.body;
        if (answer.status == 200 && answer.body.size() > 256 && Compressible(answer)) {
            // Sent whether or not this client takes gzip, so that a cache does not give the packed
            // form to one that cannot read it.
            answer.headers.emplace_back("Vary", "Accept-Encoding");
            if (AcceptsGzip(request.Header("Accept-Encoding"))) {
                std::string packed;
                if (answer.gzipped) {
                    payload = answer.gzipped.get();
                    answer.headers.emplace_back("Content-Encoding", "gzip");
                } else if (Gzip(answer.body, packed)) {
                    answer.body = std::move(packed);
                    answer.headers.emplace_back("Content-Encoding", "gzip");
                }
            }
        }
        bytes = payload->size();
        // The library must copy, because the body is sent after Answer returns, when `answer` and
        // its strings are gone.
        response = Mhd().createResponseFromBuffer(
            payload->size(), const_cast<char*>(payload->data()), MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        return {0, 0};
    for (const auto& [name, value] : answer.headers)
        Mhd().addResponseHeader(response, name.c_str(), value.c_str());
    const MHD_Result result =
        Mhd().queueResponse(connection, static_cast<unsigned>(answer.status), response);
    // Gives up our own reference only; a queued response lives on inside libmicrohttpd until it is
    // sent.
    Mhd().destroyResponse(response);
    if (result != MHD_YES)
        return {0, 0};
    return {answer.status, head ? 0 : bytes};
}

std::string ClientOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        Mhd().getConnectionInfo(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    // Stays "?" in the log for a peer that is not IPv4.
    char text[INET6_ADDRSTRLEN] = "?";
    if (info && info->client_addr && info->client_addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr, text,
                  sizeof text);
    return text;
}

// The size of the headers as sent: four more bytes each for ": " and the line end, so "Host: a.b"
// counts 4 + 3 + 4 = 11.
size_t HeaderBytes(const std::vector<std::pair<std::string, std::string>>& headers) {
    size_t bytes = 0;
    for (const auto& [name, value] : headers)
        bytes += name.size() + value.size() + 4;
    return bytes;
}

// Called several times for one request. A plain GET returns at once from the first call and is
// answered in the second. A request that announces a body is answered in the first, and later
// calls only discard what arrives.
MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char*, size_t* uploadSize, void** connectionCls) {
    auto* state = static_cast<HttpServer::State*>(cls);
    auto* mark = static_cast<RequestMark*>(*connectionCls);
    if (!mark) {
        mark = new RequestMark;
        *connectionCls = mark;
    }
    if (mark->first) {
        mark->first = false;
        // Done before the handler runs, so the time it takes is never counted as a slow head.
        state->HeadDone(connection, true);
        // libmicrohttpd closes a connection whose answer is queued at this first call, before the
        // body: that is kept for a request that announces one (refused), any other is answered at
        // the next call, so that its connection stays open for the next request.
        const char* length =
            Mhd().lookupConnectionValue(connection, MHD_HEADER_KIND, "Content-Length");
        const char* coding =
            Mhd().lookupConnectionValue(connection, MHD_HEADER_KIND, "Transfer-Encoding");
        if (!coding && (!length || std::strcmp(length, "0") == 0))
            return MHD_YES;
    }
    if (mark->seen) {
        // A body arrives after the answer was queued: libmicrohttpd wants it taken.
        *uploadSize = 0;
        return MHD_YES;
    }
    mark->seen = true;

    HttpRequest request;
    request.method = method;
    request.path = url;
    request.target = mark->target;
    Mhd().getConnectionValues(connection, MHD_HEADER_KIND, Collect, &request.headers);
    Mhd().getConnectionValues(connection, MHD_GET_ARGUMENT_KIND, Collect, &request.query);
    const bool head = request.method == "HEAD";

    HttpResponse answer;
    // This connection is already in the count: with the default 2048, a request is refused while
    // 2049 or more are open.
    if (state->connections.load() > state->options.maxConnections) {
        answer = ErrorResponse(503);
        answer.headers.emplace_back("Retry-After", "5");
        answer.headers.emplace_back("Connection", "close");
    } else if (request.method != "GET" && !head) {
        answer = ErrorResponse(405);
        answer.headers.emplace_back("Allow", "GET, HEAD");
    } else if (std::max(std::strlen(url), request.target.size()) > state->options.maxUrlBytes) {
        // `url` is decoded and lacks the query, while the target is encoded and has it; the longer
        // of the two is held to the limit.
        answer = ErrorResponse(414);
    } else if (HeaderBytes(request.headers) > state->options.maxHeaderBytes) {
        answer = ErrorResponse(431);
    } else if (*uploadSize > 0 || !request.Header("Transfer-Encoding").empty() ||
               (!request.Header("Content-Length").empty() &&
                request.Header("Content-Length") != "0")) {
        // Reached by GET and HEAD only, since a POST has had its 405 above. A Content-Length of
        // "0" counts as no body.
        answer = ErrorResponse(413);
        answer.headers.emplace_back("Connection", "close");
    } else if (!state->options.password.empty() &&
               !BasicAuthorizes(request.Header("Authorization"), state->options.password)) {
        answer = ErrorResponse(401);
        answer.headers.emplace_back("WWW-Authenticate",
                                    "Basic realm=\"pavrenta.filter\", charset=\"UTF-8\"");
    } else {
        try {
            // Runs on the pool threads, several at a time, so a handler must guard whatever state
            // it shares between calls.
            answer = state->handler(request);
        } catch (...) {
            // An exception must not leave this function, because its caller is C code that cannot
            // unwind it.
            answer = ErrorResponse(500);
        }
    }
    // libmicrohttpd sends no body for HEAD, but the Content-Length of GET.
    const Sent sent = Send(connection, request, answer, head);
    // The count is the size of the queued body, packed if it was packed and 0 for HEAD, not what
    // reached the client.
    std::string line = ClientOf(connection) + " " + request.method + " " + request.path + " " +
                       std::to_string(sent.status) + " " + std::to_string(sent.bytes);
    // Called from several pool threads at once, like the handler, so a log function has to allow
    // for that.
    if (state->options.log)
        state->options.log(line);
    else
        std::cerr << line + "\n" << std::flush;
    // MHD_NO makes libmicrohttpd close the connection, which is all that is left when nothing
    // could be queued.
    return sent.status ? MHD_YES : MHD_NO;
}

void Completed(void* cls, MHD_Connection* connection, void** connectionCls,
               MHD_RequestTerminationCode) {
    delete static_cast<RequestMark*>(*connectionCls);
    *connectionCls = nullptr;
    // The next request's head is timed from here.
    static_cast<HttpServer::State*>(cls)->HeadDone(connection, false);
}

// Called when a connection opens and again when it closes; the Link made in the first call is
// found through the socket context and freed in the second.
void Connected(void* cls, MHD_Connection* connection, void** socketContext,
               MHD_ConnectionNotificationCode code) {
    auto* state = static_cast<HttpServer::State*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        state->connections.fetch_add(1);
        auto* link = new Link;
        const MHD_ConnectionInfo* info =
            Mhd().getConnectionInfo(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        link->socket = info ? info->connect_fd : -1;
        link->since = Clock::now();
        *socketContext = link;
        const std::lock_guard lock(state->linksMutex);
        state->links.insert(link);
    } else {
        state->connections.fetch_sub(1);
        auto* link = static_cast<Link*>(*socketContext);
        *socketContext = nullptr;
        if (!link)
            return;
        {
            // Taken out before libmicrohttpd closes the socket, so no shutdown reaches a
            // number the system has given to another.
            const std::lock_guard lock(state->linksMutex);
            state->links.erase(link);
        }
        // Already out of the set, so the watch thread can no longer reach it.
        delete link;
    }
}

// Enough descriptors for every connection we take: the soft limit is raised to the hard one
// when it is lower than that.
void RaiseDescriptorLimit(rlim_t needed) {
    // With the default options about 2368 descriptors are asked for. A lower hard limit or a
    // failed call is no error: the server starts with what it has.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

// HttpDate(0) gives "Thu, 01 Jan 1970 00:00:00 GMT". Day and month names follow the LC_TIME
// locale, here as in ParseHttpDate, so it must stay one with English names.
std::string HttpDate(int64_t seconds) {
    const time_t when = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&when, &parts);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

int64_t ParseHttpDate(const std::string& text) {
    tm parts{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    // Text left over after "GMT" is refused as well as text that does not match.
    if (!end || *end)
        return -1;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    return static_cast<int64_t>(timegm(&parts));
}

bool IsLoopback(const std::string& address) {
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "Файлът с паролата не може да бъде прочетен: " + path;
        return false;
    }
    std::getline(file, password);
    // getline removes the "\n" only, so a file with Windows line ends would otherwise leave a "\r"
    // in the password.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty()) {
        error = "Първият ред на файла с паролата е празен: " + path;
        return false;
    }
    return true;
}

namespace {

// Stops at the first "=" and gives an empty string for any character outside the alphabet, in
// which BasicAuthorizes then finds no colon.
std::string DecodeBase64(std::string_view text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else if (c == '=')
            break;
        else
            return {};
        // Each character adds six bits, and a byte is taken once eight are waiting. For "YQ==", Y
        // is 24 and Q is 16: 24 * 64 + 16 = 1552 with 12 bits, and shifting out the 4 left over
        // gives 97, the letter "a".
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

}  // namespace

// An empty password would match empty credentials, so Answer calls this only when one is set.
bool BasicAuthorizes(std::string_view header, std::string_view password) {
    constexpr std::string_view scheme = "Basic ";
    if (header.size() < scheme.size() ||
        strncasecmp(header.data(), scheme.data(), scheme.size()) != 0)
        return false;
    header.remove_prefix(scheme.size());
    while (!header.empty() && header.front() == ' ')
        header.remove_prefix(1);
    const std::string credentials = DecodeBase64(header);
    // The first colon ends the user name, so a password may hold colons itself: "u:a:b" gives
    // "a:b".
    const size_t colon = credentials.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string_view given = std::string_view(credentials).substr(colon + 1);
    // Every byte of the password is looked at whatever the given one holds.
    unsigned difference = given.size() == password.size() ? 0 : 1;
    // The number of rounds depends on the expected password alone. A shorter given one is read as
    // zeros past its end, and the size check above has already marked it as different.
    for (size_t i = 0; i < password.size(); ++i)
        difference |= static_cast<unsigned char>(password[i]) ^
                      static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    return difference == 0;
}

// The page is built from the status and our own fixed text, with nothing taken from the request,
// so no HTML escaping is needed.
HttpResponse ErrorResponse(int status) {
    const std::string reason = ReasonOf(status);
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    response.body = "<!DOCTYPE html>\n<html lang=\"bg\"><head><meta charset=\"utf-8\"><title>" +
                    std::to_string(status) + " " + reason + "</title></head><body><h1>" +
                    std::to_string(status) + "</h1><p>" + reason + "</p></body></html>\n";
    return response;
}

// State exists from here on, so Stop() and Port() work before any Start().
HttpServer::HttpServer() : state_(std::make_unique<State>()) {}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(const HttpServerOptions& options, HttpHandler handler, std::string& error) {
    // Ends an earlier run first, because its threads read the options and the handler replaced
    // below. A Start() that then fails leaves the server stopped.
    Stop();
    state_->options = options;
    state_->handler = std::move(handler);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1) {
        error = "Неправилен адрес за слушане: " + options.address;
        return false;
    }
    if (const std::string& problem = OpenMhd(); !problem.empty()) {
        error = "Сървърът не може да бъде пуснат: библиотеката " + std::string(kMhdLibrary) +
                " не може да бъде отворена (" + problem + ").";
        return false;
    }
    // Checked before the daemon starts, so a refused setup never opens a port.
    if (options.password.empty() && !IsLoopback(options.address)) {
        error = "Сървърът слуша на " + options.address +
                " (не само на този компютър) само с парола: задайте я с --password-file";
        return false;
    }
    // libmicrohttpd drops connections past its own limit without a word: it is set above ours so
    // that those past ours still read a 503. Its memory per connection holds the largest request
    // line and headers we take, so that the 414 and 431 are ours too.
    const unsigned hardLimit = options.maxConnections + 64;
    // With the defaults this is 8 + 16 + 16 KiB, 40960 bytes for each connection.
    const size_t memory = options.maxUrlBytes + options.maxHeaderBytes + 16 * 1024;
    RaiseDescriptorLimit(hardLimit + 256);
    // The options are variadic, so the compiler does not check them: each value must have exactly
    // the type its option reads, unsigned or size_t, and callbacks are followed by their own
    // context pointer. MHD_OPTION_END closes the list.
    state_->daemon = Mhd().startDaemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, options.port, nullptr, nullptr, Answer,
        state_.get(), MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address),
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(options.threads),
        MHD_OPTION_CONNECTION_LIMIT, hardLimit, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(options.idleSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory,
        MHD_OPTION_NOTIFY_COMPLETED, Completed, state_.get(), MHD_OPTION_URI_LOG_CALLBACK,
        TargetSeen, nullptr, MHD_OPTION_NOTIFY_CONNECTION, Connected, state_.get(), MHD_OPTION_END);
    if (!state_->daemon) {
        error = "Сървърът не може да слуша на " + options.address + ":" +
                std::to_string(options.port) + ": " + std::strerror(errno);
        return false;
    }
    // When port 0 was asked for, the system chose one, and only the daemon knows which.
    const MHD_DaemonInfo* info = Mhd().getDaemonInfo(state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    state_->port = info ? info->port : options.port;
    state_->watchEnds = false;
    // The thread holds State itself rather than the HttpServer; Stop() joins it before State is
    // destroyed.
    State* const state = state_.get();
    state_->watch = std::thread([state] { state->Watch(); });
    return true;
}

// May be called again or before any Start(), since both parts are checked first. A handler must
// not call it, because stopping the daemon waits for the very threads handlers run on.
void HttpServer::Stop() {
    if (state_->watch.joinable()) {
        {
            const std::lock_guard lock(state_->watchMutex);
            state_->watchEnds = true;
        }
        state_->watchWake.notify_all();
        state_->watch.join();
    }
    // The daemon goes after the watch. Closing its connections still calls Completed and
    // Connected, which use State, so State must be whole until this returns.
    if (state_->daemon)
        Mhd().stopDaemon(state_->daemon);
    state_->daemon = nullptr;
}

uint16_t HttpServer::Port() const {
    // 0 until a Start() succeeds; Stop() leaves the last port in place.
    return state_->port;
}

}  // namespace pf::serve
