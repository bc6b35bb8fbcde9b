/*
 * Checks DownloadUrl against a local HTTP server that serves a temporary folder and can be told
 * through the path to redirect, fail, stall or send slowly. After a download the tests look at the
 * whole target folder, not only at the file asked for, so a leftover temporary file is noticed.
 * The first fixture covers results, errors and headers; the second runs the download on a thread
 * of its own, to check that slow ones end by the speed limit or by the caller's stop.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include "support/http_server.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

// A body large enough that a cut one is visibly short.
std::string Body() {
    // The 4000 numbered lines come to 46,890 bytes, and since no two are alike a lost or repeated
    // piece changes the text.
    std::string body;
    for (int i = 0; i < 4000; ++i)
        body += "ред " + std::to_string(i) + "\n";
    return body;
}

// The order of a directory listing is not specified. The tests here expect at most one name, so
// they do not depend on it.
std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

class DownloadUrlTest : public testing::Test {
  protected:
    DownloadUrlTest() : server(served.path()) { served.Write("text/1234.fb2", Body()); }

    // The order of the members matters: server is built from the path of served, so served must be
    // declared first. Destruction goes the other way, and the server ends before its folder does.
    test::TempDir served;
    test::TempDir target;
    test::HttpServer server;
    // The short stall time lets the case of the stalled server end after about a second instead of
    // the default time.
    DownloadLimits quick{.connectTimeout = std::chrono::seconds(5),
                         .stallTimeout = std::chrono::seconds(1)};
};

TEST_F(DownloadUrlTest, FetchesTheWholeFileDirectlyOrThroughRedirects) {
    for (const char* path : {"/text/1234.fb2", "/_redirect/3/text/1234.fb2"}) {
        SCOPED_TRACE(path);
        // Removes the result of the previous path, so that an old file cannot pass for a new
        // download.
        fs::remove(target.path() / "1234.fb2");
        EXPECT_TRUE(DownloadUrl(server.Url(path), target.internal("1234.fb2"), false, quick));
        EXPECT_EQ(target.Read("1234.fb2"), Body());
        EXPECT_EQ(FilesIn(target.path()), std::vector<std::string>{"1234.fb2"});
    }
}

TEST_F(DownloadUrlTest, FailureLeavesNoFileUnderTheNameNorATemporaryOne) {
    // One target folder serves all the cases and must be empty after each. Three redirects are
    // followed in the test above, while twelve are too many here. The last address names a file
    // that does exist, so it fails because of its scheme and not for want of a file.
    const struct {
        const char* name;
        std::string url;
    } cases[] = {
        {"not found", server.Url("/text/9999.fb2")},
        {"server error", server.Url("/_status/500/text/1234.fb2")},
        {"redirect without end", server.Url("/_status/304/text/1234.fb2")},
        {"connection closed mid-body", server.Url("/_close/1000/text/1234.fb2")},
        {"too many redirects", server.Url("/_redirect/12/text/1234.fb2")},
        {"server stalls", server.Url("/_stall/4/text/1234.fb2")},
        {"not an HTTP address", "file://" + (served.path() / "text/1234.fb2").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DownloadUrl(c.url, target.internal("1234.fb2"), false, quick));
        EXPECT_TRUE(FilesIn(target.path()).empty());
    }
}

TEST_F(DownloadUrlTest, AFailedDownloadKeepsTheFileThatWasThere) {
    target.Write("1234.fb2", "по-стар");
    EXPECT_FALSE(DownloadUrl(server.Url("/_close/10/text/1234.fb2"), target.internal("1234.fb2"),
                             false, quick));
    // The old content survives a broken transfer, so the new bytes may not be written over it
    // before the download is complete.
    EXPECT_EQ(target.Read("1234.fb2"), "по-стар");
    EXPECT_EQ(FilesIn(target.path()).size(), 1u);
}

TEST_F(DownloadUrlTest, AMissingTargetFolderFailsWithoutARequest) {
    EXPECT_FALSE(
        DownloadUrl(server.Url("/text/1234.fb2"), target.internal("няма\\1234.fb2"), false, quick));
    // The target is checked before the server is contacted: no request may arrive for a file that
    // could not be stored.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DownloadUrlTest, NoCacheHeadersOnlyWhenTheCacheIsDropped) {
    // The third argument asks for the cache to be dropped. The two requests differ in that and in
    // the target name, so the headers can come only from it.
    ASSERT_TRUE(DownloadUrl(server.Url("/text/1234.fb2"), target.internal("a.fb2"), true));
    ASSERT_TRUE(DownloadUrl(server.Url("/text/1234.fb2"), target.internal("b.fb2"), false));
    const std::vector<test::HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/text/1234.fb2");
    EXPECT_EQ(requests[0].Header("cache-control"), "no-cache");
    EXPECT_EQ(requests[0].Header("Pragma"), "no-cache");
    EXPECT_FALSE(requests[1].HasHeader("Cache-Control"));
    EXPECT_FALSE(requests[1].HasHeader("Pragma"));
}

TEST(HttpLibrary, AMissingLibraryIsAClearMessageAndThePresentOneLoads) {
    // An empty result means that the library was loaded; otherwise the text begins with the
    // general message and names the file that was looked for. The second half needs libcurl
    // installed on the machine that runs the tests.
    const std::optional<std::string> missing =
        detail::TryOpenHttpLibrary("libpavrenta-no-such-http.so.4");
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->starts_with(kHttpMissingText)) << *missing;
    EXPECT_NE(missing->find("libpavrenta-no-such-http.so.4"), std::string::npos) << *missing;
    EXPECT_EQ(detail::TryOpenHttpLibrary("libcurl.so.4"), std::nullopt);
    EXPECT_EQ(HttpUnavailable(), std::nullopt);
}

// A server that sends one byte a second: without a low-speed limit the download would last
// as many seconds as the file has bytes.
class TrickleTest : public testing::Test {
  protected:
    TrickleTest() {
        served.Write("text/1234.fb2", Body());
        // Built here and not in the initialiser list, and held in an optional, so that
        // DownloadWithin can end the server early.
        server.emplace(served.path());
    }

    // Runs the download on its own thread; a download still running after the bound is a
    // failure, and stopping the server then ends it.
    std::optional<bool> DownloadWithin(std::chrono::seconds bound, const DownloadLimits& limits,
                                       const StopCheck& stop = {}) {
        const std::string url = server->Url("/_trickle/1/text/1234.fb2");
        const std::string file = target.internal("1234.fb2");
        // The launch policy forces a real thread; a deferred task would never become ready in
        // wait_for. The lambda holds references to locals, so both ways out wait for the task to
        // finish before returning.
        auto done = std::async(std::launch::async,
                               [&] { return DownloadUrl(url, file, false, limits, stop); });
        if (done.wait_for(bound) != std::future_status::ready) {
            // Cuts the connection to end the download. Without it the wait below would last for
            // the whole body, about 13 hours at one byte a second.
            server.reset();
            done.wait();
            return std::nullopt;
        }
        return done.get();
    }

    test::TempDir served;
    test::TempDir target;
    std::optional<test::HttpServer> server;
};

TEST_F(TrickleTest, ADownloadBelowTheLowSpeedLimitEndsAsAFailureAndLeavesNoFile) {
    // The stall time is set as long as the bound on the test, and bytes keep arriving, so it is
    // the speed limit that must end this download: one byte a second is far below 1024 held for
    // three seconds.
    const DownloadLimits limits{.stallTimeout = std::chrono::seconds(30),
                                .lowSpeedBytes = 1024,
                                .lowSpeedTime = std::chrono::seconds(3)};
    const auto start = std::chrono::steady_clock::now();
    const std::optional<bool> result = DownloadWithin(std::chrono::seconds(30), limits);
    ASSERT_TRUE(result.has_value()) << "the trickling download did not end";
    EXPECT_FALSE(*result);
    // Not before the limit's time: a slow start alone ends nothing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(FilesIn(target.path()).empty());
}

TEST_F(TrickleTest, AStopEndsTheDownloadWithinASecondAndLeavesNoFile) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point stopAt = Clock::now() + std::chrono::milliseconds(1500);
    // Atomic because the check is called on the download's thread while the test reads the flag on
    // its own.
    std::atomic<bool> asked{false};
    const StopCheck stop = [&] {
        asked = true;
        return Clock::now() >= stopAt;
    };
    const std::optional<bool> result = DownloadWithin(std::chrono::seconds(30), {}, stop);
    // Measured from the moment the check begins to say yes, not from the start, so the 1.5 seconds
    // before it do not count against the limit of one second.
    const auto late = Clock::now() - stopAt;
    ASSERT_TRUE(result.has_value()) << "the stopped download did not end";
    EXPECT_FALSE(*result);
    EXPECT_TRUE(asked);
    EXPECT_LT(late, std::chrono::seconds(1));
    EXPECT_TRUE(FilesIn(target.path()).empty());
}

}  // namespace
}  // namespace pf
