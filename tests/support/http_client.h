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
    int status = 0;  // 0: nothing that reads as an HTTP reply came back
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

}  // namespace pf::test
