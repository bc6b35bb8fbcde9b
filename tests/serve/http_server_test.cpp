#include "serve/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace pf::serve {
namespace {

std::string Base64(std::string_view bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned chunk = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            chunk |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return out;
}

int Connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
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

// A connection past the limit reads a 503 instead of being dropped or kept waiting.
TEST(HttpServerLimits, APastTheLimitConnectionGets503) {
    HttpServer server;
    HttpServerOptions options;
    options.maxConnections = 4;
    std::string error;
    ASSERT_TRUE(server.Start(
        options,
        [](const HttpRequest&) {
            return HttpResponse{200, {}, "да"};
        },
        error))
        << error;
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i)
        idle.push_back(Connect(server.Port()));
    // The server counts a connection when its thread accepts it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string request = "GET /opds HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    std::string reply = Exchange(server.Port(), request);
    EXPECT_EQ(StatusOf(reply), 503) << reply;
    EXPECT_NE(reply.find("Retry-After"), std::string::npos);
    for (int fd : idle)
        close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(StatusOf(Exchange(server.Port(), request)), 200);
}

TEST(HttpServerAuth, BasicTakesAnyUserAndOnlyThePassword) {
    struct Case {
        std::string name, header;
        bool takes;
    };
    const std::vector<Case> cases = {
        {"right", "Basic " + Base64("четец:тайна-1"), true},
        {"another user", "basic  " + Base64(":тайна-1"), true},
        {"colon in password", "Basic " + Base64("u:тайна-1:"), false},
        {"prefix", "Basic " + Base64("u:тайна-"), false},
        {"longer", "Basic " + Base64("u:тайна-12"), false},
        {"wrong byte", "Basic " + Base64("u:тайна-2"), false},
        {"no user part", "Basic " + Base64("тайна-1"), false},
        {"other scheme", "Bearer " + Base64("u:тайна-1"), false},
        {"not base64", "Basic ***", false},
        {"none", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BasicAuthorizes(c.header, "тайна-1"), c.takes) << c.name;

    HttpServer server;
    HttpServerOptions options;
    options.password = "тайна-1";
    std::string error;
    ASSERT_TRUE(server.Start(
        options,
        [](const HttpRequest&) {
            return HttpResponse{200, {}, "да"};
        },
        error))
        << error;
    auto get = [&](const std::string& extra) {
        return Exchange(server.Port(),
                        "GET /opds HTTP/1.1\r\nHost: a\r\n" + extra + "Connection: close\r\n\r\n");
    };
    std::string refused = get("");
    EXPECT_EQ(StatusOf(refused), 401) << refused;
    EXPECT_NE(refused.find("WWW-Authenticate: Basic realm="), std::string::npos) << refused;
    EXPECT_EQ(StatusOf(get("Authorization: Basic " + Base64("u:тайна-2") + "\r\n")), 401);
    std::string taken = get("Authorization: Basic " + Base64("u:тайна-1") + "\r\n");
    EXPECT_EQ(StatusOf(taken), 200) << taken;
    EXPECT_EQ(BodyOf(taken), "да");
}

TEST(HttpServerAuth, AnotherAddressOnlyWithAPassword) {
    EXPECT_TRUE(IsLoopback("127.0.0.1"));
    EXPECT_TRUE(IsLoopback("127.3.2.1"));
    EXPECT_FALSE(IsLoopback("0.0.0.0"));
    EXPECT_FALSE(IsLoopback("192.0.2.7"));
    HttpServer server;
    HttpServerOptions options;
    options.address = "0.0.0.0";
    std::string error;
    EXPECT_FALSE(server.Start(
        options, [](const HttpRequest&) { return HttpResponse{}; }, error));
    EXPECT_NE(error.find("--password-file"), std::string::npos) << error;

    test::TempDir dir;
    dir.Write("парола", "тайна-1\r\nвтори ред\n");
    dir.Write("празна", "\nтайна\n");
    std::string password;
    EXPECT_TRUE(ReadPasswordFile((dir.path() / "парола").string(), password, error)) << error;
    EXPECT_EQ(password, "тайна-1");
    EXPECT_FALSE(ReadPasswordFile((dir.path() / "празна").string(), password, error));
    EXPECT_NE(error.find("празен"), std::string::npos) << error;
    EXPECT_FALSE(ReadPasswordFile((dir.path() / "няма").string(), password, error));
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
