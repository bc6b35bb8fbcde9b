#pragma once
// A plain HTTP/1.1 client on raw sockets to 127.0.0.1, for the tests of the catalogue server:
// it sends the bytes a test gives as they are (no path clean-up, no header of its own beyond
// what it is told), so malformed and hostile requests reach the server unchanged.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pf::test {

struct HttpReply {
    int status = 0;    // 0: nothing that reads as an HTTP reply came back
    std::string head;  // the status line and header lines as sent, for messages and raw checks
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // a chunked body already joined

    // The first value of a header, its name matched without regard to case; "" when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

// A connected socket, or -1.
int ConnectLoopback(uint16_t port);

// Sends the bytes and reads until the server closes the connection or timeoutMs passes
// without a byte.
HttpReply SendRaw(uint16_t port, std::string_view bytes, int timeoutMs = 20000);

// A request for target (path and query as sent) with "Connection: close" and the header lines
// given (each ending in CR LF).
HttpReply Fetch(uint16_t port, std::string_view target, std::string_view headerLines = "",
                std::string_view method = "GET");

// The reply read from bytes as they came off the wire.
HttpReply ParseReply(std::string_view bytes);

// One connection kept open for several requests, each reply read to its length.
class HttpConnection {
  public:
    explicit HttpConnection(uint16_t port);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool Connected() const { return fd_ >= 0; }
    // Sends every byte, or false.
    bool Send(std::string_view bytes);
    // The next reply on the connection: its head, then Content-Length bytes of body (or a whole
    // chunked body, or all until the server closes). Not for the reply to a HEAD.
    HttpReply Read(int timeoutMs = 20000);
    // Every byte until the server closes the connection or timeoutMs passes without one.
    std::string ReadUntilClosed(int timeoutMs = 20000);

  private:
    bool Receive(int timeoutMs);

    int fd_;
    std::string pending_;  // bytes read past the reply before
};

}  // namespace pf::test
