#include "platform/http.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/http_server.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

// A body large enough that a cut one is visibly short.
std::string Body() {
    std::string body;
    for (int i = 0; i < 4000; ++i)
        body += "ред " + std::to_string(i) + "\n";
    return body;
}

std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

class DownloadUrlTest : public testing::Test {
  protected:
    DownloadUrlTest() : server(served.path()) { served.Write("text/1234.fb2", Body()); }

    test::TempDir served;
    test::TempDir target;
    test::HttpServer server;
    DownloadLimits quick{.connectTimeout = std::chrono::seconds(5),
                         .stallTimeout = std::chrono::seconds(1)};
};

TEST_F(DownloadUrlTest, FetchesTheWholeFileDirectlyOrThroughRedirects) {
    for (const char* path : {"/text/1234.fb2", "/_redirect/3/text/1234.fb2"}) {
        SCOPED_TRACE(path);
        fs::remove(target.path() / "1234.fb2");
        EXPECT_TRUE(DownloadUrl(server.Url(path), target.internal("1234.fb2"), false, quick));
        EXPECT_EQ(target.Read("1234.fb2"), Body());
        EXPECT_EQ(FilesIn(target.path()), std::vector<std::string>{"1234.fb2"});
    }
}

TEST_F(DownloadUrlTest, FailureLeavesNoFileUnderTheNameNorATemporaryOne) {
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
    EXPECT_EQ(target.Read("1234.fb2"), "по-стар");
    EXPECT_EQ(FilesIn(target.path()).size(), 1u);
}

TEST_F(DownloadUrlTest, AMissingTargetFolderFailsWithoutARequest) {
    EXPECT_FALSE(
        DownloadUrl(server.Url("/text/1234.fb2"), target.internal("няма\\1234.fb2"), false, quick));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DownloadUrlTest, NoCacheHeadersOnlyWhenTheCacheIsDropped) {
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
    const std::optional<std::string> missing =
        detail::TryOpenHttpLibrary("libpavrenta-no-such-http.so.4");
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->starts_with(kHttpMissingText)) << *missing;
    EXPECT_NE(missing->find("libpavrenta-no-such-http.so.4"), std::string::npos) << *missing;
    EXPECT_EQ(detail::TryOpenHttpLibrary("libcurl.so.4"), std::nullopt);
    EXPECT_EQ(HttpUnavailable(), std::nullopt);
}

}  // namespace
}  // namespace pf
