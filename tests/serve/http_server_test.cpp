/*
 * Starts HttpServer on loopback and talks to it in raw HTTP text, so that malformed, oversized or
 * half-sent requests can be tried as well as ordinary ones. One fixture echoes the path and query
 * it was given; the other hands out a fixed feed or file with validators, behind a password, and
 * collects the log. The remaining cases start a server of their own to set a connection limit, an
 * idle time, a password or an address. A server is started first and its port read afterwards,
 * since requests are sent to the port it reports.
 */
#include "serve/http_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fb2_books.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace pf::serve {
namespace {

using test::Base64;
using test::HttpReply;

// Sets nothing but the body. The status stays at its default, which the tests read back as 200.
HttpResponse Said(std::string body) {
    HttpResponse response;
    response.body = std::move(body);
    return response;
}

// Starts the server with a handler that says "да" to every request.
::testing::AssertionResult StartsSayingYes(HttpServer& server, const HttpServerOptions& options) {
    std::string error;
    if (server.Start(
            options, [](const HttpRequest&) { return Said("да"); }, error))
        return ::testing::AssertionSuccess();
    // Carries the server's own message, so a failed start explains itself in the test output.
    return ::testing::AssertionFailure() << error;
}

// Unpacks in one call into a buffer sized by guess, 50 times the input and 1 KB more: 100 bytes
// get room for 6024. Text that needs more room ends without Z_STREAM_END and comes back as "(not
// gzip)", just as damaged input does.
std::string Gunzip(const std::string& packed) {
    z_stream stream{};
    // 15 is zlib's largest window, and adding 16 makes it accept a gzip header only, so a bare
    // zlib stream would not pass for gzip.
    inflateInit2(&stream, 15 + 16);
    std::string out(packed.size() * 50 + 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : "(not gzip)";
}

// The handler writes what it was given into the body, so a test sees the path and query as the
// server decoded them: "/opds?q=%D0%B0%20b" comes back as "път=/opds;q=а b".
class HttpServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.Start(
            options,
            [this](const HttpRequest& request) {
                // Runs on a thread of the server and takes no lock, so tests on this fixture send
                // one request at a time. An empty list proves that the handler was not reached.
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
    // The extra text is pasted between the headers, so it has to be whole header lines, each ended
    // by "\r\n". "Connection: close" asks the server to end the connection after its reply.
    HttpReply Get(const std::string& target, const std::string& method = "GET",
                  const std::string& extra = "") {
        return test::SendRaw(server.Port(), method + " " + target +
                                                " HTTP/1.1\r\nHost: a.example\r\n" + extra +
                                                "Connection: close\r\n\r\n");
    }
    HttpServerOptions options;
    HttpServer server;
    std::vector<std::string> seen;
};

TEST_F(HttpServerTest, AnswersGetAndHeadOnAFreePort) {
    HttpReply reply = Get("/opds?q=%D0%B0%20b");
    EXPECT_EQ(reply.status, 200) << reply.head;
    EXPECT_EQ(reply.body, "път=/opds;q=а b");
    // HEAD reaches the same handler and keeps the status, but the body it produced is not sent.
    HttpReply head = Get("/opds", "HEAD");
    EXPECT_EQ(head.status, 200) << head.head;
    EXPECT_EQ(head.body, "");
}

// Each refusal comes from the server, before the handler, as a small Bulgarian page.
TEST_F(HttpServerTest, RefusesWhatItDoesNotServe) {
    struct Case {
        std::string name, request;
        int status;
    };
    // The URL comes to 8203 characters and is answered with 414; the header below holds 17408
    // letters and is answered with 431, so the two sizes are told apart by status.
    const std::string longUrl = "/" + std::string(8 * 1024 + 10, 'a');
    const std::string bigHeader = "X-Filler: " + std::string(17 * 1024, 'b') + "\r\n";
    // The body rows cover both ways to announce one, by length and by chunks, and a GET with
    // either gets 413. The POST and PUT rows send an empty body, so the method alone is the reason
    // for their 405.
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
        HttpReply reply = test::SendRaw(server.Port(), c.request);
        EXPECT_EQ(reply.status, c.status) << c.name << "\n" << reply.head;
        EXPECT_NE(reply.head.find("text/html; charset=utf-8"), std::string::npos) << c.name;
        EXPECT_NE(reply.body.find("lang=\"bg\""), std::string::npos) << c.name;
        // Reads as "if the status is 405, the Allow header must be there"; the other rows pass
        // without it.
        EXPECT_TRUE(c.status != 405 || reply.head.find("Allow: GET, HEAD") != std::string::npos)
            << c.name;
    }
    EXPECT_EQ(seen.size(), 0u);
}

// A connection past the limit reads a 503 instead of being dropped or kept waiting.
TEST(HttpServerLimits, APastTheLimitConnectionGets503) {
    HttpServer server;
    HttpServerOptions options;
    // Four connections that send nothing are enough to fill the limit, since a connection counts
    // even before it makes a request. The fifth one is the request that meets the 503.
    options.maxConnections = 4;
    ASSERT_TRUE(StartsSayingYes(server, options));
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i)
        idle.push_back(test::ConnectLoopback(server.Port()));
    // The server counts a connection when its thread accepts it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string request = "GET /opds HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    HttpReply reply = test::SendRaw(server.Port(), request);
    EXPECT_EQ(reply.status, 503) << reply.head;
    EXPECT_TRUE(reply.HasHeader("Retry-After"));
    for (int fd : idle)
        close(fd);
    // The server learns of the closed connections on its own threads, so it gets a moment before
    // the next request. The 200 then shows that the places were given back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(test::SendRaw(server.Port(), request).status, 200);
}

// A client that stops halfway through its headers is let go after the idle time, and stopping the
// server does not wait for the connections it still holds.
TEST(HttpServerLimits, SlowClientsTimedOutAndStopIsPrompt) {
    HttpServer server;
    HttpServerOptions options;
    options.idleSeconds = 1;
    ASSERT_TRUE(StartsSayingYes(server, options));
    const int slow = test::ConnectLoopback(server.Port());
    ASSERT_GE(slow, 0);
    // Ends in the middle of a header line, so the server is left waiting for the rest.
    const std::string part = "GET /opds HTTP/1.1\r\nHost: a\r\nX-Slow: ";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the whole test program.
    ASSERT_EQ(send(slow, part.data(), part.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(part.size()));
    // Our own limit keeps the test from hanging if the server never closes. A timeout also makes
    // recv return -1, so the result alone does not tell who gave up; the check for less than 8
    // seconds does.
    timeval timeout{10, 0};
    setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const auto begun = std::chrono::steady_clock::now();
    char byte;
    EXPECT_LE(recv(slow, &byte, 1, 0), 0);  // closed by the server, not the 10 s of our own
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(8));
    close(slow);

    std::vector<int> idle;
    for (int i = 0; i < 20; ++i)
        idle.push_back(test::ConnectLoopback(server.Port()));
    // Lets the server take the twenty connections in first, so that Stop has open ones to deal
    // with.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto stopping = std::chrono::steady_clock::now();
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1));
    for (int fd : idle)
        close(fd);
}

// Checks the decision first in BasicAuthorizes alone and then through a server with a password,
// where a refusal must turn into a 401.
TEST(HttpServerAuth, BasicTakesAnyUserAndOnlyThePassword) {
    struct Case {
        std::string name, header;
        bool takes;
    };
    // The password is everything after the first colon, so "u:тайна-1:" offers "тайна-1:" and
    // fails, and text without a colon has no password at all. The scheme's letter case and extra
    // spaces after it don't matter, nor does the user name, which may be empty. The prefix and
    // longer rows show that the whole length has to agree.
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
    ASSERT_TRUE(StartsSayingYes(server, options));
    auto get = [&](const std::string& extra) {
        return test::SendRaw(server.Port(), "GET /opds HTTP/1.1\r\nHost: a\r\n" + extra +
                                                "Connection: close\r\n\r\n");
    };
    HttpReply refused = get("");
    EXPECT_EQ(refused.status, 401) << refused.head;
    // Without this header a browser would show the refusal and not ask for a password.
    EXPECT_NE(refused.head.find("WWW-Authenticate: Basic realm="), std::string::npos)
        << refused.head;
    EXPECT_EQ(get("Authorization: Basic " + Base64("u:тайна-2") + "\r\n").status, 401);
    HttpReply taken = get("Authorization: Basic " + Base64("u:тайна-1") + "\r\n");
    EXPECT_EQ(taken.status, 200) << taken.head;
    EXPECT_EQ(taken.body, "да");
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
    // Only the first line counts, without its line ending, be it "\n" or "\r\n". An empty first
    // line is an error even when text follows it, so the second file is refused and its "тайна" is
    // not taken.
    dir.Write("парола", "тайна-1\r\nвтори ред\n");
    dir.Write("празна", "\nтайна\n");
    std::string password;
    EXPECT_TRUE(ReadPasswordFile((dir.path() / "парола").string(), password, error)) << error;
    EXPECT_EQ(password, "тайна-1");
    EXPECT_FALSE(ReadPasswordFile((dir.path() / "празна").string(), password, error));
    EXPECT_NE(error.find("празен"), std::string::npos) << error;
    EXPECT_FALSE(ReadPasswordFile((dir.path() / "няма").string(), password, error));
}

// A feed and a file as the handlers will give them: validators, gzip, ranges, keep-alive, a log.
class HttpServerContentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Thousands of nearly equal entries, so that gzip has much to gain; a later test expects
        // less than a quarter of the size.
        for (int i = 0; i < 3000; ++i)
            feed += "<entry>Заглавие " + std::to_string(i) + "</entry>";
        // Steps of 7 run through all 256 byte values before repeating, zero included. A file cut
        // off at a zero byte or changed as text would show, and so would a range that starts one
        // byte off.
        for (int i = 0; i < 1000; ++i)
            bytes += static_cast<char>((i * 7) % 256);
        dir.Write("книга.fb2", bytes);
        options.password = "тайна-1";
        // Called from the server's threads while the test reads the list, hence the mutex around
        // both.
        options.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            log.push_back(line);
        };
        std::string error;
        ASSERT_TRUE(server.Start(
            options,
            [this](const HttpRequest& request) {
                HttpResponse response;
                // The quotes are part of the tag. The feed and the file share this tag and date,
                // so one table of validators can serve both.
                response.etag = "\"v7\"";
                response.lastModified = 1'700'000'000;
                if (request.path == "/file") {
                    response.headers.emplace_back("Content-Type", "application/x-fictionbook+xml");
                    // Names a file and leaves the body empty; the server reads the file itself,
                    // which is what makes ranges possible here.
                    response.file = (dir.path() / "книга.fb2").string();
                } else {
                    response.headers.emplace_back("Content-Type",
                                                  "application/atom+xml;charset=utf-8");
                    response.body = feed;
                }
                return response;
            },
            error))
            << error;
    }
    // Adds the password to each request, since this server refuses those without it. The extra
    // headers come before the method here, the reverse of the order in HttpServerTest.
    HttpReply Get(const std::string& target, const std::string& extra = "",
                  const std::string& method = "GET") {
        return test::SendRaw(
            server.Port(), method + " " + target + " HTTP/1.1\r\nHost: a\r\nAuthorization: Basic " +
                               Base64("u:тайна-1") + "\r\n" + extra + "Connection: close\r\n\r\n");
    }
    test::TempDir dir;
    std::string feed, bytes;
    HttpServerOptions options;
    std::mutex logMutex;
    std::vector<std::string> log;
    // Declared last and so destroyed first, while the folder, the feed, the mutex and the log that
    // its callbacks use still exist.
    HttpServer server;
};

TEST_F(HttpServerContentTest, GzipOnlyWhenAccepted) {
    struct Case {
        std::string accept;
        bool gzip;
    };
    // The coding's name is matched whole and without regard to case, so "GZIP;q=0.5" counts and
    // "x-gzip2" does not. A weight of 0 means the client refuses it.
    const std::vector<Case> cases = {{"", false},
                                     {"Accept-Encoding: gzip\r\n", true},
                                     {"Accept-Encoding: deflate, GZIP;q=0.5\r\n", true},
                                     {"Accept-Encoding: gzip;q=0\r\n", false},
                                     {"Accept-Encoding: identity\r\n", false},
                                     {"Accept-Encoding: x-gzip2\r\n", false}};
    for (const Case& c : cases) {
        HttpReply reply = Get("/opds", c.accept);
        ASSERT_EQ(reply.status, 200) << c.accept;
        EXPECT_EQ(reply.Header("Content-Encoding"), c.gzip ? "gzip" : "") << c.accept;
        // Sent with the plain answer too, so that a cache between client and server keeps the two
        // forms apart.
        EXPECT_EQ(reply.Header("Vary"), "Accept-Encoding") << c.accept;
        const std::string body = reply.body;
        // The length is that of the bytes sent, so for gzip it is the packed size and not the
        // feed's.
        EXPECT_EQ(reply.Header("Content-Length"), std::to_string(body.size())) << c.accept;
        EXPECT_EQ(c.gzip ? Gunzip(body) : body, feed) << c.accept;
        EXPECT_TRUE(!c.gzip || body.size() < feed.size() / 4) << c.accept;
    }
    // HEAD tells the length of what GET sends, and sends none of it.
    HttpReply head = Get("/opds", "Accept-Encoding: gzip\r\n", "HEAD");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.Header("Content-Length"),
              std::to_string(Get("/opds", "Accept-Encoding: gzip\r\n").body.size()));
}

TEST_F(HttpServerContentTest, ValidatorsGive304) {
    struct Case {
        std::string header;
        int status;
    };
    // A tag matches anywhere in the list, also in its weak form W/, and "*" matches whatever there
    // is. A date equal to the file's means unchanged, while one second earlier means changed. A
    // date that can't be read is ignored, and the full answer follows.
    const std::vector<Case> cases = {
        {"", 200},
        {"If-None-Match: \"v7\"\r\n", 304},
        {"If-None-Match: \"v1\", W/\"v7\"\r\n", 304},
        {"If-None-Match: *\r\n", 304},
        {"If-None-Match: \"v8\"\r\n", 200},
        // A tag that does not match wins over a date that does.
        {"If-None-Match: \"v8\"\r\nIf-Modified-Since: " + HttpDate(1'800'000'000) + "\r\n", 200},
        {"If-Modified-Since: " + HttpDate(1'700'000'000) + "\r\n", 304},
        {"If-Modified-Since: " + HttpDate(1'699'999'999) + "\r\n", 200},
        {"If-Modified-Since: вчера\r\n", 200},
    };
    for (const std::string target : {"/opds", "/file"}) {
        for (const Case& c : cases) {
            HttpReply reply = Get(target, c.header);
            EXPECT_EQ(reply.status, c.status) << target << " " << c.header;
            // A 304 repeats the validators as well, so the client can go on using them for the
            // copy it has.
            EXPECT_EQ(reply.Header("ETag"), "\"v7\"") << target << " " << c.header;
            EXPECT_EQ(reply.Header("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
            EXPECT_TRUE(c.status != 304 || reply.body.empty()) << target << " " << c.header;
        }
    }
    EXPECT_EQ(ParseHttpDate(HttpDate(1'234'567'890)), 1'234'567'890);
}

TEST_F(HttpServerContentTest, RangesOfAFile) {
    struct Case {
        std::string range;
        int status;
        size_t first, count;  // of the file's 1000 bytes
    };
    // Both ends count, so 10-19 is ten bytes. An end past the file is cut to byte 999, which
    // leaves 5 bytes for 995-5000. "-7" means the last seven, from 993, and "-5000" asks for more
    // than there is and gets all 1000, still as 206. A start at 1000 is past the last byte and
    // gives 416, as does a suffix of no length.
    const std::vector<Case> cases = {
        {"", 200, 0, 1000},
        {"bytes=0-0", 206, 0, 1},
        {"bytes=10-19", 206, 10, 10},
        {"bytes=990-", 206, 990, 10},
        {"bytes=995-5000", 206, 995, 5},
        {"bytes=-7", 206, 993, 7},
        {"bytes=-5000", 206, 0, 1000},
        {"bytes=1000-", 416, 0, 0},
        {"bytes=-0", 416, 0, 0},
        {"bytes=20-10", 200, 0, 1000},    // not a valid range: ignored
        {"bytes=0-1,5-6", 200, 0, 1000},  // several: the whole file
        {"lines=0-1", 200, 0, 1000},
    };
    for (const Case& c : cases) {
        HttpReply reply = Get("/file", c.range.empty() ? "" : "Range: " + c.range + "\r\n");
        EXPECT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(reply.Header("Accept-Ranges"), "bytes") << c.range;
        if (c.status == 416) {
            // With no range to name, the header gives only the full size, from which a client can
            // work out a valid one.
            EXPECT_EQ(reply.Header("Content-Range"), "bytes */1000") << c.range;
            // The body of a 416 is not a part of the file, so the checks below don't apply.
            continue;
        }
        EXPECT_EQ(reply.body, bytes.substr(c.first, c.count)) << c.range;
        EXPECT_EQ(reply.Header("Content-Length"), std::to_string(c.count)) << c.range;
        if (c.status == 206) {
            // The last position is first + count - 1: for 10 bytes from 10 the header reads "bytes
            // 10-19/1000".
            EXPECT_EQ(reply.Header("Content-Range"), "bytes " + std::to_string(c.first) + "-" +
                                                         std::to_string(c.first + c.count - 1) +
                                                         "/1000")
                << c.range;
        }
    }
    HttpReply head = Get("/file", "", "HEAD");
    EXPECT_EQ(head.Header("Content-Length"), "1000");
    EXPECT_EQ(head.body, "");
}

// Two requests on one connection, and one log line each that names the path but not the password.
TEST_F(HttpServerContentTest, KeepAliveAndALogLinePerRequest) {
    // Without "Connection: close", HTTP/1.1 keeps the connection open, which lets the second
    // request use the same one.
    const std::string request =
        "GET /file HTTP/1.1\r\nHost: a\r\nAuthorization: Basic " + Base64("u:тайна-1") + "\r\n\r\n";
    test::HttpConnection connection(server.Port());
    ASSERT_TRUE(connection.Connected());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(connection.Send(request));
        const HttpReply reply = connection.Read(5000);
        EXPECT_EQ(reply.status, 200) << i;
        EXPECT_EQ(reply.body, bytes) << i;
        EXPECT_NE(reply.Header("Connection"), "close") << i;
    }
    // A third request on a connection of its own, with a query, to see what the log makes of it.
    Get("/opds?q=x");
    std::lock_guard lock(logMutex);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "127.0.0.1 GET /file 200 1000");
    // These 20 characters end with the space after the path, so the query "?q=x" is not written
    // there.
    EXPECT_EQ(log[2].substr(0, 20), "127.0.0.1 GET /opds ");
    for (const std::string& line : log) {
        EXPECT_EQ(line.find("тайна"), std::string::npos) << line;
        // The encoded form is looked for too, because anyone can turn Base64 back into the
        // password.
        EXPECT_EQ(line.find(Base64("u:тайна-1")), std::string::npos) << line;
    }
}

// Five parts make no IPv4 address. Start returns false, and its message repeats the address as it
// was given, so the user can see what was wrong.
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
