#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pf::serve {

// What a handler sees of a request: never a body (the server refuses those).
struct HttpRequest {
    std::string method;  // GET or HEAD
    std::string path;    // decoded, as libmicrohttpd gives it
    std::string target;  // the request line's target as sent: path and query, still encoded
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> headers;

    // The first value of a header (names compared without case), or empty.
    std::string Header(std::string_view name) const;
    // What follows the "?" of the target, still percent-encoded; empty when none.
    std::string RawQuery() const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body is this file instead, sent whole or as the one range the client asks for
    // (206, 416). The handler names it from the catalogue, never from the request.
    std::string file;
    // Validators of a 200: a request whose If-None-Match or If-Modified-Since match gets 304.
    std::string etag;          // with its quotes
    int64_t lastModified = 0;  // seconds since the epoch; 0: none
    // The body already packed with gzip, by a handler that keeps its answers: sent to a client
    // that takes gzip instead of packing the body again.
    std::shared_ptr<const std::string> gzipped;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpServerOptions {
    std::string address = "127.0.0.1";  // IPv4 dotted address
    uint16_t port = 0;                  // 0: a free port, read back by Port()
    unsigned threads = 4;
    unsigned maxConnections = 2048;  // past them a client gets 503
    unsigned idleSeconds = 10;       // an idle connection is closed after this
    // A connection that has not sent a whole request head this long after it opened (or after
    // its last answer) is closed, however it trickles bytes in.
    unsigned headSeconds = 5;
    size_t maxUrlBytes = 8 * 1024;
    size_t maxHeaderBytes = 16 * 1024;
    // Empty: no password asked, which only loopback may go without.
    std::string password;
    // Where the one line per request goes; empty: standard error.
    std::function<void(const std::string&)> log;
};

// The date of an HTTP header (IMF-fixdate), and back; -1 when the text is no such date.
std::string HttpDate(int64_t seconds);
int64_t ParseHttpDate(const std::string& text);

// True for an address of 127.0.0.0/8.
bool IsLoopback(const std::string& address);

// The password of a password file: its first line. False with a message when it cannot be read or
// that line is empty.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

// Whether an Authorization header carries the password (HTTP Basic, any user name), in a time that
// does not depend on how much of it matches.
bool BasicAuthorizes(std::string_view header, std::string_view password);

// Fills answer.gzipped when its body is one that goes out packed to a client taking gzip.
void PackBeforehand(HttpResponse& answer);
// Whether the request's Accept-Encoding takes gzip.
bool TakesGzip(const HttpRequest& request);

// The small Bulgarian HTML page of an error status.
HttpResponse ErrorResponse(int status);

class HttpServer {
  public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens and serves on threads of its own until Stop(); false with a message on failure.
    bool Start(const HttpServerOptions& options, HttpHandler handler, std::string& error);
    void Stop();
    uint16_t Port() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace pf::serve
