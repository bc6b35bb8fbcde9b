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

std::string Dechunked(std::string_view body) {
    std::string out;
    size_t at = 0;
    while (at < body.size()) {
        const size_t end = body.find("\r\n", at);
        if (end == std::string_view::npos)
            break;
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
    if (!bytes.starts_with("HTTP/1.") || bytes.size() < 12 || headEnd == std::string_view::npos)
        return reply;
    reply.status = std::atoi(std::string(bytes.substr(9, 3)).c_str());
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
    if (reply.Header("Transfer-Encoding") == "chunked")
        reply.body = Dechunked(reply.body);
    return reply;
}

HttpReply SendRaw(uint16_t port, std::string_view bytes, int timeoutMs) {
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return {};
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;  // a server may answer and close before it has read everything
        sent += static_cast<size_t>(n);
    }
    std::string received;
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ParseReply(received);
}

HttpReply Fetch(uint16_t port, std::string_view target, std::string_view headerLines,
                std::string_view method) {
    std::string request = std::string(method) + " " + std::string(target) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headerLines) +
                          "Connection: close\r\n\r\n";
    return SendRaw(port, request);
}

}  // namespace pf::test
