#include "serve/catalogue_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "catalogue/index_commit.h"
#include "catalogue/work_table.h"
#include "serve/opds_feeds.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/works.h"

namespace pf {
namespace {

using Clock = std::chrono::steady_clock;

std::string Gunzip(const std::string& packed) {
    z_stream stream{};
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

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::vector<test::Work> Works(const std::string& title, size_t count) {
    std::vector<test::Work> works;
    for (size_t i = 1; i <= count; ++i)
        works.push_back({.authors = "Ива Стоева",
                         .title = title + " " + std::to_string(i),
                         .form = "роман",
                         .added = "2020-01-0" + std::to_string(i % 9 + 1)});
    return works;
}

// A program folder with an index of `works` and a mirror that has a file for each of the first
// eight work numbers, and a server over it.
struct Served {
    test::TempDir dir;
    CatalogueServerOptions options;
    CatalogueServer server;

    explicit Served(const std::vector<test::Work>& works) {
        dir.Write(std::string(kIndexFileName), test::IndexBytes(works));
        for (int id = 1; id <= 8; ++id) {
            char name[32];
            std::snprintf(name, sizeof name, "mirror/%05d.fb2", id);
            dir.Write(name, "<FictionBook/>");
        }
        options.programFolder = dir.internal();
        options.settings.dirSource = dir.internal("mirror");
        options.settings.sourceFormat = "<ID5>";
        options.settings.extension = ".fb2";
        options.cacheFolder = dir.internal("cache");
        options.http.log = [](const std::string&) {};
        options.refreshMilliseconds = 100;
    }
    bool Start() {
        std::string error;
        const bool started = server.Start(options, error);
        EXPECT_TRUE(started) << error;
        return started;
    }
    // Waits up to 10 s for the server to have taken `taken` catalogues.
    bool WaitTaken(uint64_t taken) {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (server.CataloguesTaken() < taken && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return server.CataloguesTaken() >= taken;
    }
};

TEST(CatalogueServerTest, FollowsARebuildAndRequestsUnderWayEndOnTheirTable) {
    Served served(Works("Стара творба", 3));
    ASSERT_TRUE(served.Start());
    const uint16_t port = served.server.Port();
    EXPECT_EQ(served.server.Address(), "http://127.0.0.1:" + std::to_string(port) + "/opds");
    test::HttpReply before = test::Fetch(port, "/opds/new");
    ASSERT_EQ(before.status, 200);
    EXPECT_EQ(Count(before.body, "<entry>"), 3u);
    EXPECT_EQ(Count(before.body, "Нова творба"), 0u);

    // Clients keep asking while the catalogue changes under them: each answer is whole and
    // made from one table, the old or the new.
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0}, mixed{0}, failed{0}, newSeen{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&] {
            while (!stop.load()) {
                const test::HttpReply reply = test::Fetch(port, "/opds/new");
                answers.fetch_add(1);
                const size_t oldTitles = Count(reply.body, "Стара творба");
                const size_t newTitles = Count(reply.body, "Нова творба");
                const bool whole = reply.body.find("</feed>") != std::string::npos;
                if (reply.status != 200 || !whole)
                    failed.fetch_add(1);
                else if (oldTitles && newTitles)
                    mixed.fetch_add(1);
                else if (newTitles)
                    newSeen.fetch_add(1);
            }
        });

    // A new index beside a commit record is not taken while the record is there.
    const std::string record = std::string(kCommitRecordName);
    served.dir.Write(record, "");
    served.dir.Write(std::string(kIndexFileName) + ".next",
                     test::IndexBytes(Works("Нова творба", 5)));
    std::filesystem::rename(served.dir.path() / (std::string(kIndexFileName) + ".next"),
                            served.dir.path() / std::string(kIndexFileName));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(served.server.CataloguesTaken(), 1u);
    std::filesystem::remove(served.dir.path() / record);
    ASSERT_TRUE(served.WaitTaken(2));

    // A rebuild's own commit of the index and the main INI file.
    ASSERT_TRUE(
        CommitIndexAndMainIni(served.dir.internal(), test::TableOf(Works("Нова творба", 7)), ""));
    ASSERT_TRUE(served.WaitTaken(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.store(true);
    for (std::thread& client : clients)
        client.join();

    const test::HttpReply after = test::Fetch(port, "/opds/new");
    ASSERT_EQ(after.status, 200);
    EXPECT_EQ(Count(after.body, "<entry>"), 7u);
    EXPECT_EQ(Count(after.body, "Стара творба"), 0u);
    EXPECT_EQ(served.server.PresentWorks(), 7u);
    EXPECT_GT(answers.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(newSeen.load(), 0);
}

serve::HttpRequest RequestOf(const std::string& target, bool gzip) {
    serve::HttpRequest request;
    request.method = "GET";
    if (gzip)
        request.headers.emplace_back("Accept-Encoding", "gzip");
    request.target = target;
    const size_t mark = target.find('?');
    request.path = *UrlDecoded(target.substr(0, mark));
    return request;
}

// The feed with its build times blanked: a snapshot loaded a second later says so in them.
std::string WithoutTimes(std::string body) {
    for (size_t at = 0; (at = body.find("<updated>", at)) != std::string::npos;) {
        at += 9;
        const size_t end = body.find("</updated>", at);
        if (end == std::string::npos)
            break;
        body.replace(at, end - at, "T");
    }
    return body;
}

// An answer given again from those a snapshot keeps is the one made fresh, for each target on
// its own (a query or its encoding is another answer), packed once a client takes gzip; answers
// not found are not kept.
TEST(CatalogueServerTest, AKeptAnswerIsTheOneMadeFresh) {
    Served served(Works("Творба", 8));
    std::string error;
    const auto kept = LoadCatalogueSnapshot(served.options, nullptr, error);
    ASSERT_TRUE(kept) << error;
    const std::string targets[] = {
        "/opds",
        "/opds/new",
        "/opds/new?per=2",
        "/opds/new?per=2&page=2",
        "/opds/new?page=2&per=2",
        "/opds/search?q=%D0%B8%D0%B2%D0%B0",
        "/opds/search?q=%D0%98%D0%B2%D0%B0",
        "/opds/author?name=%D0%98%D0%B2%D0%B0%20%D0%A1%D1%82%D0%BE%D0%B5%D0%B2%D0%B0",
        "/",
        "/b/new",
    };
    std::set<std::string> bodies;
    // Made without gzip, then asked with it, again with it, and without it.
    const bool gzipOf[] = {false, true, true, false};
    for (size_t round = 0; round < std::size(gzipOf); ++round) {
        for (const std::string& target : targets) {
            const serve::HttpResponse a =
                RespondFromSnapshot(*kept, RequestOf(target, gzipOf[round]));
            const auto fresh = LoadCatalogueSnapshot(served.options, nullptr, error);
            ASSERT_TRUE(fresh) << error;
            const serve::HttpResponse b =
                RespondFromSnapshot(*fresh, RequestOf(target, gzipOf[round]));
            EXPECT_EQ(a.status, 200) << target;
            EXPECT_EQ(WithoutTimes(a.body), WithoutTimes(b.body)) << target;
            EXPECT_EQ(a.headers, b.headers) << target;
            EXPECT_EQ(a.etag, b.etag) << target;
            EXPECT_EQ(a.lastModified, b.lastModified) << target;
            ASSERT_EQ(a.gzipped != nullptr, round > 0) << target;
            if (a.gzipped) {
                EXPECT_EQ(Gunzip(*a.gzipped), a.body) << target;
            }
            bodies.insert(a.body);
        }
        EXPECT_EQ(AnswersKept(*kept), std::size(targets));
        EXPECT_EQ(AnswersReused(*kept), round * std::size(targets));
    }
    // Only the page asked for in either order is the same feed (under another tag).
    EXPECT_EQ(bodies.size(), std::size(targets) - 1);
    for (const std::string target :
         {"/opds/author?name=Nobody", "/opds/new?page=x", "/opds/book/1.fb2", "/b/nothing"}) {
        for (int i = 0; i < 2; ++i)
            EXPECT_NE(RespondFromSnapshot(*kept, RequestOf(target, true)).status, 0);
    }
    EXPECT_EQ(AnswersKept(*kept), std::size(targets));
    EXPECT_EQ(AnswersReused(*kept), (std::size(gzipOf) - 1) * std::size(targets));
}

// After a rebuild the feed and the page are made from the new table, packed or not, however
// often the old answers were given before.
TEST(CatalogueServerTest, ARebuildIsNotAnsweredFromTheOldAnswers) {
    Served served(Works("Стара творба", 3));
    ASSERT_TRUE(served.Start());
    const uint16_t port = served.server.Port();
    const std::string gzip = "Accept-Encoding: gzip\r\n";
    const auto body = [&](const std::string& target, bool packed) {
        const test::HttpReply reply = test::Fetch(port, target, packed ? gzip : "");
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_EQ(reply.head.find("Content-Encoding: gzip") != std::string::npos, packed) << target;
        return packed ? Gunzip(reply.body) : reply.body;
    };
    for (const std::string target : {"/opds/new", "/b/new"}) {
        for (int i = 0; i < 3; ++i)
            for (bool packed : {false, true})
                EXPECT_EQ(Count(body(target, packed), "Стара творба"), 3u) << target;
    }
    ASSERT_TRUE(
        CommitIndexAndMainIni(served.dir.internal(), test::TableOf(Works("Нова творба", 5)), ""));
    ASSERT_TRUE(served.WaitTaken(2));
    for (const std::string target : {"/opds/new", "/b/new"}) {
        for (bool packed : {true, false}) {
            const std::string text = body(target, packed);
            EXPECT_EQ(Count(text, "Стара творба"), 0u) << target;
            EXPECT_EQ(Count(text, "Нова творба"), 5u) << target;
        }
    }
}

TEST(CatalogueServerTest, AnIndexThatCannotBeLoadedLeavesTheServedOne) {
    Served served(Works("Стара творба", 3));
    std::vector<std::string> told;
    std::mutex toldMutex;
    served.options.tell = [&](std::string_view line) {
        const std::lock_guard lock(toldMutex);
        told.emplace_back(line);
    };
    ASSERT_TRUE(served.Start());
    // A folder where the index was: the load fails, and is not tried again and again.
    std::filesystem::remove(served.dir.path() / std::string(kIndexFileName));
    std::filesystem::create_directory(served.dir.path() / std::string(kIndexFileName));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const test::HttpReply reply = test::Fetch(served.server.Port(), "/opds/new");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Count(reply.body, "Стара творба"), 3u);
    EXPECT_EQ(served.server.CataloguesTaken(), 1u);
    const std::lock_guard lock(toldMutex);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("Каталогът не може да бъде зареден."), std::string::npos) << told[0];
}

TEST(CatalogueServerTest, StartFailsWithTheReason) {
    Served served(Works("Творба", 2));
    std::string error;
    served.options.programFolder = served.dir.internal("none");
    EXPECT_FALSE(served.server.Start(served.options, error));
    EXPECT_NE(error.find("Каталогът не може да бъде зареден."), std::string::npos) << error;
    EXPECT_FALSE(served.server.Running());

    served.options.programFolder = served.dir.internal();
    served.options.http.address = "0.0.0.0";
    EXPECT_FALSE(served.server.Start(served.options, error));
    EXPECT_NE(error.find("--password-file"), std::string::npos) << error;
}

// Each path goes where it belongs, and only whole books sent count as downloads.
TEST(CatalogueServerTest, RoutesTheFeedsThePageAndTheBooksAndCountsTheDownloads) {
    Served served(Works("Творба", 3));
    served.dir.Write("mirror/00002.fb2", "<FictionBook>втора</FictionBook>");
    ASSERT_TRUE(served.Start());
    const uint16_t port = served.server.Port();
    struct Case {
        std::string target;
        int status;
        std::string part;  // in the body
    };
    const Case cases[] = {
        {"/opds", 200, "<feed"},
        {"/opds/search?q=%D0%B8%D0%B2%D0%B0", 200, "Творба 1"},
        {"/", 200, "<html"},
        {"/opds/book/2.fb2", 200, "<FictionBook>втора</FictionBook>"},
        {"/opds/book/9.fb2", 404, ""},
        {"/opds/book/..%2f2.fb2", 400, ""},
        {"/opds/cover/x", 404, ""},
        {"/opds/book/2.fb2%00.txt", 400, ""},
        {"/opds/nothing", 404, ""},
        {"/etc/passwd", 404, ""},
    };
    for (const Case& c : cases) {
        const test::HttpReply reply = test::Fetch(port, c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_NE(reply.body.find(c.part), std::string::npos) << c.target << "\n" << reply.body;
    }
    EXPECT_EQ(served.server.DownloadsServed(), 1u);
}

// 500 clients that trickle their request heads in a byte a second hold no connection that a
// new client needs, and each is let go once its head has taken too long.
TEST(CatalogueServerTest, SlowHeadsDoNotKeepANewClientWaiting) {
    Served served(Works("Творба", 5));
    served.options.http.headSeconds = 3;
    ASSERT_TRUE(served.Start());
    const uint16_t port = served.server.Port();
    constexpr int kSlow = 500;
    std::vector<int> slow;
    for (int i = 0; i < kSlow; ++i) {
        const int fd = test::ConnectLoopback(port);
        ASSERT_GE(fd, 0) << i;
        slow.push_back(fd);
        send(fd, "GET /opds HTTP/1.1\r\n", 20, MSG_NOSIGNAL);
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop.load()) {
            for (int fd : slow)
                send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto asked = Clock::now();
    const test::HttpReply reply = test::Fetch(port, "/opds");
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
    EXPECT_EQ(reply.status, 200);
    EXPECT_LT(took, 1000);
    std::printf("a feed beside %d slow heads: %lld ms\n", kSlow, static_cast<long long>(took));

    // Past the head time, every slow one has been closed by the server.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    stop.store(true);
    trickle.join();
    int closed = 0;
    for (int fd : slow) {
        char byte;
        const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            ++closed;
        close(fd);
    }
    EXPECT_EQ(closed, kSlow);
    EXPECT_EQ(test::Fetch(port, "/opds").status, 200);
}

}  // namespace
}  // namespace pf
