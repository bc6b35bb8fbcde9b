/*
 * Sends request bytes over a loopback socket and turns the answer into an HttpReply. Fetch builds
 * a request text for SendRaw, which opens an HttpConnection for one exchange, reads until the
 * server closes or falls silent, and parses the result. A connection kept open alternates Send and
 * Read instead: Receive appends socket bytes to pending_, WholeReplySize tells when they hold a
 * complete reply, and Read cuts that reply off and leaves later bytes for the next call. Failures
 * come back as values (false, -1 or a reply of status 0), so callers have to check them.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace pf::test {

std::string HttpReply::Header(std::string_view name) const {
    // Sizes are compared first, which bounds the read of a name that need not end in a null and
    // keeps "Content" from matching "Content-Length".
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0)
            return value;
    return {};
}

bool HttpReply::HasHeader(std::string_view name) const {
    for (const auto& header : headers)
        if (header.first.size() == name.size() &&
            strncasecmp(header.first.data(), name.data(), name.size()) == 0)
            return true;
    return false;
}

int ConnectLoopback(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Joins the data of the chunks. For "4\r\nWiki\r\n0\r\n\r\n" the first size line ends at 1, four
// bytes are taken from 3, and at moves to 1 + 2 + 4 + 2 = 9, where the size 0 ends the loop.
std::string Dechunked(std::string_view body) {
    std::string out;
    size_t at = 0;
    while (at < body.size()) {
        const size_t end = body.find("\r\n", at);
        if (end == std::string_view::npos)
            break;
        // strtoul stops at the first character that is no hex digit, so an extension after ";" is
        // ignored; a line without digits gives 0 and ends the body.
        const size_t size =
            std::strtoul(std::string(body.substr(at, end - at)).c_str(), nullptr, 16);
        if (size == 0)
            break;
        out.append(body.substr(end + 2, size));
        at = end + 2 + size + 2;
    }
    return out;
}

}  // namespace

HttpReply ParseReply(std::string_view bytes) {
    HttpReply reply;
    const size_t headEnd = bytes.find("\r\n\r\n");
    // Twelve bytes reach to the end of the status code: "HTTP/1.1 " takes nine and the code the
    // next three.
    if (!bytes.starts_with("HTTP/1.") || bytes.size() < 12 || headEnd == std::string_view::npos)
        return reply;
    reply.status = std::atoi(std::string(bytes.substr(9, 3)).c_str());
    reply.head = bytes.substr(0, headEnd);
    // In a reply without header lines the first CR LF is the one at headEnd, so at starts beyond
    // it and the loop is skipped.
    size_t at = bytes.find("\r\n") + 2;
    while (at < headEnd) {
        const size_t end = bytes.find("\r\n", at);
        const std::string_view line = bytes.substr(at, end - at);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            reply.headers.emplace_back(line.substr(0, colon), value);
        }
        at = end + 2;
    }
    reply.body = bytes.substr(headEnd + 4);
    // The header value is compared exactly, so "Chunked" or "gzip, chunked" leaves the body as it
    // came.
    if (reply.Header("Transfer-Encoding") == "chunked")
        reply.body = Dechunked(reply.body);
    return reply;
}

HttpReply SendRaw(uint16_t port, std::string_view bytes, int timeoutMs) {
    HttpConnection connection(port);
    if (!connection.Connected())
        return {};
    connection.Send(bytes);  // a server may answer and close before it has read everything
    return ParseReply(connection.ReadUntilClosed(timeoutMs));
}

HttpReply Fetch(uint16_t port, std::string_view target, std::string_view headerLines,
                std::string_view method) {
    std::string request = std::string(method) + " " + std::string(target) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headerLines) +
                          "Connection: close\r\n\r\n";
    return SendRaw(port, request);
}

HttpConnection::HttpConnection(uint16_t port) : fd_(ConnectLoopback(port)) {}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0)
        close(fd_);
}

bool HttpConnection::Send(std::string_view bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the server into an error here instead of a SIGPIPE that would end the test
        // process.
        const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

namespace {

// How many bytes of `bytes` make one whole reply, or npos while more are needed.
size_t WholeReplySize(std::string_view bytes) {
    const size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string_view::npos)
        return std::string_view::npos;
    const HttpReply head = ParseReply(bytes.substr(0, headEnd + 4));
    const size_t bodyAt = headEnd + 4;
    if (head.Header("Transfer-Encoding") == "chunked") {
        // The search starts two bytes early so that the CR LF ending the head can stand before the
        // "0" of an empty chunked body. The pattern is seven bytes long, which gives the end.
        const size_t end = bytes.find("\r\n0\r\n\r\n", bodyAt - 2);
        return end == std::string_view::npos ? end : end + 7;
    }
    if (head.HasHeader("Content-Length")) {
        const size_t length = std::strtoul(head.Header("Content-Length").c_str(), nullptr, 10);
        return bytes.size() >= bodyAt + length ? bodyAt + length : std::string_view::npos;
    }
    return std::string_view::npos;  // the body runs until the server closes
}

}  // namespace

bool HttpConnection::Receive(int timeoutMs) {
    if (fd_ < 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    // The timeout covers one wait for bytes, so a server that keeps sending slowly can hold a
    // reader for longer in total.
    if (poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
}

HttpReply HttpConnection::Read(int timeoutMs) {
    size_t whole;
    // pending_ is examined before the socket, so a reply that arrived together with the one before
    // is returned without waiting.
    while ((whole = WholeReplySize(pending_)) == std::string::npos && Receive(timeoutMs)) {
    }
    if (whole == std::string::npos)
        whole = pending_.size();
    // The reply copies its parts into strings of its own, and must do so before erase moves the
    // bytes the view points at.
    const HttpReply reply = ParseReply(std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
    return reply;
}

std::string HttpConnection::ReadUntilClosed(int timeoutMs) {
    while (Receive(timeoutMs)) {
    }
    return std::exchange(pending_, {});
}

}  // namespace pf::test
