// The server's safety rules against the real server process: no file for a path from the
// request, every request bounded, catalogue text escaped, slow clients no hold on the others.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "e2e/serve_library.h"
#include "serve/opds_feeds.h"
#include "support/opds_crawl.h"

namespace pf::test {
namespace {

// Each test gets its own folder and mirrors, and starts its own server on them, so nothing carries
// over from one test to the next.
class ServeSafety : public ::testing::Test {
  protected:
    ServeLibrary library;
};

// Work 5 has its file in both mirrors, so a path that slipped through would have a real book to
// return. Each reply must be a refusal and hold neither the book nor a password file.
TEST_F(ServeSafety, APathFromTheRequestNeverReachesAFile) {
    const ServeProcess server(library, library.PartialMirror());
    const std::string workFile = library.WorkFile(kScriptWork);
    const std::string fileBytes = library.Folder().Dir().Read(
        std::filesystem::relative(workFile, library.Folder().Path()).string());
    ASSERT_NE(fileBytes.find("FictionBook"), std::string::npos);
    // Besides plain and encoded climbs out of the folder, the list has names cut by a zero byte
    // and numbers that are no id. 4294967301 is 2^32 + 5, which would become work 5 if it were cut
    // to 32 bits; the number of 29 nines does not fit 64 bits either.
    const std::string targets[] = {
        "/opds/book/../../etc/passwd",
        "/opds/book/../../../../../../etc/passwd",
        "/../../../../etc/passwd",
        "/opds/book/%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd",
        "/opds/book/..%2F..%2F..%2Fetc%2Fpasswd",
        "/opds/%2e%2e/%2e%2e/etc/passwd",
        "/opds/book/%2Fetc%2Fpasswd",
        "/opds/book//etc/passwd",
        "/etc/passwd",
        "//etc/passwd",
        "/opds/book/" + workFile,
        "/opds/book/00001-01000/00005.fb2",
        "/opds/book/..%2F..%2Fcomplete%2F00001-01000%2F00005.fb2",
        "/opds/book/5.fb2%00.txt",
        "/opds/book/5%00.fb2",
        "/opds/book/%00",
        "/opds/book/99999999999999999999999999999.fb2",
        "/opds/book/4294967301.fb2",
        "/opds/book/-1.fb2",
        "/opds/book/-295.fb2",
        "/opds/book/0.fb2",
        "/opds/book/5.fb2/../../../../etc/passwd",
        "/opds/cover/../../etc/passwd",
        "/opds/cover/%2e%2e%2f%2e%2e%2fetc%2fpasswd",
        "/opds/thumb/-1",
        "/opds/search?q=%00",
        "/opds/author?name=..%2F..%2Fetc%2Fpasswd",
    };
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const HttpReply reply = server.Get(target);
        // Either status refuses the request. What counts is that no target gets a 200 or ends in a
        // server error.
        EXPECT_TRUE(reply.status == 400 || reply.status == 404) << reply.status;
        // "root:" is how the first line of /etc/passwd usually begins, so it gives away a leaked
        // copy whatever the status.
        EXPECT_EQ(reply.body.find("root:"), std::string::npos);
        EXPECT_EQ(reply.body.find("FictionBook"), std::string::npos);
        EXPECT_EQ(reply.body.find(fileBytes.substr(0, 200)), std::string::npos);
    }
}

// Counts the entries directly under the root. A body that does not parse counts as 0, so a check
// for an exact page size fails on it.
size_t EntriesOf(const HttpReply& reply) {
    const XmlDocument doc = ParseXml(reply.body);
    return doc.root ? doc.root->Children("entry").size() : 0;
}

// Sends raw requests just to control every byte of the request line, headers and body, then checks
// the limit on page sizes through ordinary ones.
TEST_F(ServeSafety, EveryRequestIsBounded) {
    const ServeProcess server(library, library.PartialMirror());
    struct Case {
        std::string name, request;
        std::vector<int> statuses;
    };
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string close = "Connection: close\r\n";
    // The path and "?q=" take 15 characters, so this target has 4015 and is accepted. With 4500
    // more it has 8515, over the 8192 of 8 KiB.
    const std::string query = "/opds/search?q=" + std::string(4000, 'a');
    // The two filler headers have 9000 bytes each: either alone stays below 16 KiB, together they
    // exceed it, so the limit must hold for the sum. Requests with a body may be refused with 400
    // or 413, hence a list of statuses for each case.
    const Case cases[] = {
        {"a URL of 8 KiB less a little",
         "GET " + query + " HTTP/1.1\r\n" + host + close + "\r\n",
         {200}},
        {"a URL over 8 KiB",
         "GET " + query + std::string(4500, 'b') + " HTTP/1.1\r\n" + host + close + "\r\n",
         {414}},
        {"headers over 16 KiB",
         "GET /opds HTTP/1.1\r\n" + host + "X-Filler: " + std::string(9000, 'c') +
             "\r\nX-More: " + std::string(9000, 'd') + "\r\n" + close + "\r\n",
         {431}},
        {"a GET with a body",
         "GET /opds HTTP/1.1\r\n" + host + "Content-Length: 11\r\n" + close + "\r\nhello=world",
         {400, 413}},
        {"a chunked body",
         "GET /opds HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n" + close +
             "\r\n5\r\nhello\r\n0\r\n\r\n",
         {400, 413}},
        {"POST",
         "POST /opds HTTP/1.1\r\n" + host + "Content-Length: 0\r\n" + close + "\r\n",
         {405}},
        {"PUT",
         "PUT /opds/new HTTP/1.1\r\n" + host + "Content-Length: 0\r\n" + close + "\r\n",
         {405}},
        {"DELETE", "DELETE /opds HTTP/1.1\r\n" + host + close + "\r\n", {405}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = SendRaw(server.Port(), c.request);
        EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), reply.status), c.statuses.end())
            << reply.status;
        // A refusal is a page in Bulgarian for a person to read. The accepted search is left out,
        // as it answers with a feed.
        if (reply.status != 200) {
            EXPECT_TRUE(reply.Header("Content-Type").starts_with("text/html"));
            EXPECT_NE(reply.body.find("lang=\"bg\""), std::string::npos);
        }
    }

    // However many entries a query asks for, a page holds at most 200.
    const size_t present = kServedWorks - kServedWorks / 7;
    // 300 works less 42 without a file are 258. There must be more than 200, or the largest page
    // would not show that it was cut.
    ASSERT_GT(present, 200u);
    // "count" does not change the page size, so the default applies; "per" does, up to the
    // maximum.
    EXPECT_EQ(EntriesOf(server.Get("/opds/new?count=100000")), kOpdsPageSize);
    EXPECT_EQ(EntriesOf(server.Get("/opds/new?per=100000")), kOpdsMaxPageSize);
    // Page 2 has to be counted in pages of the reduced size, which leaves 258 - 200 = 58 entries.
    // Counted in pages of 100000 it would be empty.
    EXPECT_EQ(EntriesOf(server.Get("/opds/new?per=100000&page=2")), present - 200);
    // Only an upper bound, since the number of authors may itself be below the limit.
    EXPECT_EQ(EntriesOf(server.Get("/opds/authors?per=100000")) <= kOpdsMaxPageSize, true);
}

// The tags and texts an HTML parser (Python's html.parser) reads from a page: a line "tag NAME"
// per start tag, "text TEXT" per run of text.
std::string HtmlReading(const std::string& page) {
    TempDir dir;
    dir.Write("page.html", page);
    // convert_charrefs turns an escaped "&lt;" back into "<" before handle_data sees it. An
    // escaped title is therefore printed as a text line, while a real element would print "tag
    // script".
    dir.Write("read.py",
              "import sys, html.parser\n"
              "class P(html.parser.HTMLParser):\n"
              "    def handle_starttag(self, tag, attrs): print('tag', tag)\n"
              "    def handle_data(self, data): print('text', data.strip())\n"
              "P(convert_charrefs=True).feed(open(sys.argv[1], encoding='utf-8').read())\n");
    const std::string command = "/usr/bin/python3 '" + (dir.path() / "read.py").string() + "' '" +
                                (dir.path() / "page.html").string() + "'";
    std::string out;
    // If the interpreter cannot run, the result stays empty. The caller looks for "tag html"
    // first, so an empty reading is not mistaken for a page without scripts.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The same title is checked twice in each format: in the raw bytes, where it must be escaped, and
// after parsing, where it must be whole again. A title that was simply dropped would fail the
// second check.
TEST_F(ServeSafety, AScriptTitleIsTextInTheFeedAndThePage) {
    const ServeProcess server(library, library.PartialMirror());
    const HttpReply reply = server.Get("/opds/search?q=script");
    ASSERT_EQ(reply.status, 200);
    // Without the closing bracket the search also catches a tag that has attributes.
    EXPECT_EQ(reply.body.find("<script"), std::string::npos);
    const XmlDocument doc = ParseXml(reply.body);
    ASSERT_EQ(doc.problem, "");
    const std::vector<const XmlNode*> entries = doc.root->Children("entry");
    // Only the changed title holds the word, so the search must find this one work.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->Child("title")->Text(), kScriptTitle);
    // The title must not have become an element anywhere inside the entry.
    EXPECT_EQ(entries[0]->Find("script"), nullptr);
    EXPECT_EQ(entries[0]->Child("id")->Text(), "urn:pavrenta:work:" + std::to_string(kScriptWork));

    // The phone's page: the title a text for a browser, no element.
    const HttpReply page = server.Get("/b/search?q=script");
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.Header("Content-Type").starts_with("text/html"));
    EXPECT_EQ(page.body.find("<script"), std::string::npos);
    const std::string reading = HtmlReading(page.body);
    EXPECT_NE(reading.find("tag html"), std::string::npos) << reading;
    EXPECT_EQ(reading.find("tag script"), std::string::npos) << reading;
    // The title must follow "text " in one piece, so markup in it that was read as tags would
    // break the match.
    EXPECT_NE(reading.find("text " + std::string(kScriptTitle)), std::string::npos) << reading;
}

// 500 clients that send a byte of their request head a second do not keep a new client from
// its feed.
TEST_F(ServeSafety, ASlowlorisOf500ConnectionsLeavesANewClientServed) {
    const ServeProcess server(library, library.PartialMirror());
    std::vector<int> slow;
    for (int i = 0; i < 500; ++i) {
        const int fd = ConnectLoopback(server.Port());
        ASSERT_GE(fd, 0) << i;
        slow.push_back(fd);
    }
    // No blank line ends this head. Once its 45 bytes are sent, further bytes only lengthen the
    // X-Slow value, so the request never becomes complete.
    const std::string head = "GET /opds HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    // Written by the test and read by the trickling thread, so it has to be atomic. The list of
    // sockets needs no lock: it is filled before the thread starts and closed after it has ended.
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (size_t second = 0; !done; ++second) {
            const char byte = second < head.size() ? head[second] : 'a';
            // The server may have dropped a connection by now. MSG_NOSIGNAL turns that into an
            // error instead of a SIGPIPE that would end the test, and MSG_DONTWAIT keeps one full
            // socket from holding up the rest.
            for (int fd : slow)
                send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            // The second is slept in ten parts, so the thread notices the end within about 100 ms.
            for (int i = 0; i < 10 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    double slowest = 0;
    // Six attempts with two seconds before each cover at least 12 seconds of trickling. The checks
    // inside are EXPECT, as an ASSERT would return while the thread is still joinable, and that
    // ends the whole program.
    for (int attempt = 0; attempt < 6; ++attempt) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto start = std::chrono::steady_clock::now();
        const HttpReply reply = server.Get("/opds");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The worst time is kept, not the mean, so a single long stall is enough to fail.
        slowest = std::max(slowest, seconds);
        EXPECT_EQ(reply.status, 200) << "attempt " << attempt;
        EXPECT_NE(reply.body.find("</feed>"), std::string::npos) << "attempt " << attempt;
    }
    // The thread must have stopped before the sockets are closed; otherwise it could send to a
    // descriptor number that has since been given to something else.
    done = true;
    trickle.join();
    for (int fd : slow)
        close(fd);
    // Generous for a busy machine under the sanitizers; a server held by the slow clients
    // answers only when it times them out, or never.
    EXPECT_LT(slowest, 2.0);
    std::printf("slowest feed during the slowloris: %.3f s\n", slowest);
}

}  // namespace
}  // namespace pf::test
