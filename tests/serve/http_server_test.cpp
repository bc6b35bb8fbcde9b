#include "serve/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace pf::serve {
namespace {

// Sends raw bytes to the server and reads until it closes the connection.
std::string Exchange(uint16_t port, const std::string& bytes) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return {};
    }
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<size_t>(n));
    close(fd);
    return reply;
}

int StatusOf(const std::string& reply) {
    return reply.size() > 12 && reply.starts_with("HTTP/1.") ? std::stoi(reply.substr(9, 3)) : 0;
}

std::string BodyOf(const std::string& reply) {
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

class HttpServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.Start(
            options,
            [this](const HttpRequest& request) {
                seen.push_back(request.path);
                HttpResponse response;
                response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
                response.body = "път=" + request.path;
                for (const auto& [key, value] : request.query)
                    response.body += ";" + key + "=" + value;
                return response;
            },
            error))
            << error;
        ASSERT_NE(server.Port(), 0);
    }
    std::string Get(const std::string& target, const std::string& method = "GET",
                    const std::string& extra = "") {
        return Exchange(server.Port(), method + " " + target + " HTTP/1.1\r\nHost: a.example\r\n" +
                                           extra + "Connection: close\r\n\r\n");
    }
    HttpServerOptions options;
    HttpServer server;
    std::vector<std::string> seen;
};

TEST_F(HttpServerTest, AnswersGetAndHeadOnAFreePort) {
    std::string reply = Get("/opds?q=%D0%B0%20b");
    EXPECT_EQ(StatusOf(reply), 200) << reply;
    EXPECT_EQ(BodyOf(reply), "път=/opds;q=а b");
    std::string head = Get("/opds", "HEAD");
    EXPECT_EQ(StatusOf(head), 200) << head;
    EXPECT_EQ(BodyOf(head), "");
}

// Each refusal comes from the server, before the handler, as a small Bulgarian page.
TEST_F(HttpServerTest, RefusesWhatItDoesNotServe) {
    struct Case {
        std::string name, request;
        int status;
    };
    const std::string longUrl = "/" + std::string(8 * 1024 + 10, 'a');
    const std::string bigHeader = "X-Filler: " + std::string(17 * 1024, 'b') + "\r\n";
    const std::vector<Case> cases = {
        {"POST", "POST /opds HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         405},
        {"PUT", "PUT /opds HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         405},
        {"DELETE", "DELETE /opds HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 405},
        {"long URL", "GET " + longUrl + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 414},
        {"big headers",
         "GET /opds HTTP/1.1\r\nHost: a\r\n" + bigHeader + "Connection: close\r\n\r\n", 431},
        {"GET with a body",
         "GET /opds HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nConnection: close\r\n\r\nabcde",
         413},
        {"GET chunked",
         "GET /opds HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: "
         "close\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
         413},
    };
    for (const Case& c : cases) {
        std::string reply = Exchange(server.Port(), c.request);
        EXPECT_EQ(StatusOf(reply), c.status) << c.name << "\n" << reply.substr(0, 300);
        EXPECT_NE(reply.find("text/html; charset=utf-8"), std::string::npos) << c.name;
        EXPECT_NE(reply.find("lang=\"bg\""), std::string::npos) << c.name;
        EXPECT_TRUE(c.status != 405 || reply.find("Allow: GET, HEAD") != std::string::npos)
            << c.name;
    }
    EXPECT_EQ(seen.size(), 0u);
}

TEST(HttpServerStart, RefusesABadAddress) {
    HttpServer server;
    HttpServerOptions options;
    options.address = "127.0.0.1.5";
    std::string error;
    EXPECT_FALSE(server.Start(
        options, [](const HttpRequest&) { return HttpResponse{}; }, error));
    EXPECT_NE(error.find("127.0.0.1.5"), std::string::npos) << error;
}

}  // namespace
}  // namespace pf::serve
