// The catalogue as a reader program walks it: the real server on a program folder, crawled from
// its root, its feeds checked by the OPDS schema and a real Atom parser, its pages and counts
// checked against what the command-line program selects.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/text.h"
#include "e2e/cli_runner.h"
#include "e2e/serve_library.h"
#include "serve/opds_feeds.h"
#include "support/opds_crawl.h"

namespace pf::test {
namespace {

constexpr std::string_view kAcquisitionRel = "http://opds-spec.org/acquisition";

std::string WorkUrn(const std::string& id) {
    return "urn:pavrenta:work:" + id;
}

// The works of the CLI's list that have a file in the partial mirror, as entry ids.
std::set<std::string> PresentUrns(const std::set<std::string>& ids) {
    std::set<std::string> urns;
    for (const std::string& id : ids)
        if (!MissingFromPartialMirror(std::stoul(id)))
            urns.insert(WorkUrn(id));
    return urns;
}

std::set<std::string> Urns(const std::set<std::string>& ids) {
    std::set<std::string> urns;
    for (const std::string& id : ids)
        urns.insert(WorkUrn(id));
    return urns;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

size_t TotalResults(const XmlNode& feed) {
    const XmlNode* total = feed.Child("opensearch:totalResults");
    if (!total)
        total = feed.Child("totalResults");
    return total ? std::stoul(total->Text()) : 0;
}

class ServeCrawl : public ::testing::Test {
  protected:
    ServeLibrary library;
    FetchLink Fetcher(const ServeProcess& server) {
        return [&server](const std::string& href) { return server.Get(href); };
    }
};

// Every document the root leads to: well-formed, valid OPDS 1.2, read by feedparser; every
// entry of an acquisition feed can be fetched, and every page of a feed holds its works once.
TEST_F(ServeCrawl, EveryFeedFromTheRootIsValidAndPagesHoldTheirWorksOnce) {
    const ServeProcess server(library, library.PartialMirror());
    const FetchLink fetch = Fetcher(server);
    const std::map<std::string, CrawledFeed> found = CrawlOpds(fetch);
    // The navigation of 300 works: letters, authors, series, labels, forms, filters, pages.
    ASSERT_GT(found.size(), 100u);

    std::vector<std::string> feeds;
    std::set<std::string> firstPages;
    size_t acquisitionFeeds = 0, entries = 0, openSearch = 0;
    for (const auto& [href, feed] : found) {
        SCOPED_TRACE(href);
        ASSERT_EQ(feed.status, 200);
        if (feed.contentType.starts_with(kOpenSearchType)) {
            ++openSearch;
            EXPECT_EQ(ParseXml(feed.body).problem, "");
            continue;
        }
        EXPECT_TRUE(feed.contentType.starts_with("application/atom+xml")) << feed.contentType;
        const XmlDocument doc = ParseXml(feed.body);
        ASSERT_EQ(doc.problem, "");
        ASSERT_EQ(doc.root->name, "feed");
        feeds.push_back(feed.body);
        for (const char* rel : {"self", "start", "up", "search"})
            EXPECT_NE(FeedLink(*doc.root, rel), "") << rel;
        if (!IsAcquisitionFeed(*doc.root))
            continue;
        ++acquisitionFeeds;
        for (const XmlNode* entry : doc.root->Children("entry")) {
            ++entries;
            size_t acquire = 0;
            for (const XmlNode* link : entry->Children("link"))
                acquire += link->AttributeOr("rel").starts_with(kAcquisitionRel);
            EXPECT_GT(acquire, 0u) << entry->Child("id")->Text();
        }
        firstPages.insert(FeedLink(*doc.root, "first"));
    }
    EXPECT_EQ(openSearch, 1u);
    EXPECT_GT(acquisitionFeeds, 50u);
    EXPECT_GT(entries, 500u);
    EXPECT_EQ(JingProblems(feeds), "");
    EXPECT_EQ(FeedparserProblems(feeds), "");

    // Each acquisition feed over its pages: its works once each, as many as it says it holds.
    for (const std::string& first : firstPages) {
        SCOPED_TRACE(first);
        const std::vector<std::string> ids = EntryIdsOverPages(fetch, first);
        const std::set<std::string> unique(ids.begin(), ids.end());
        EXPECT_EQ(unique.size(), ids.size());
        EXPECT_EQ(TotalResults(*ParseXml(server.Get(first).body).root), ids.size());
    }
}

// "Newest" lists every work with a file, at 50 a page or as the client asks up to 200: exactly
// the works the CLI counts less those whose file the mirror lacks.
TEST_F(ServeCrawl, AllWorksOverThePagesAreThoseCountGivesThatHaveAFile) {
    const ServeProcess server(library, library.PartialMirror());
    const std::set<std::string> listed = ListedIds(library, {});
    const CliRun count = RunCli(library.Folder().Args({"count"}));
    ASSERT_EQ(count.status, 0) << Describe(count);
    ASSERT_EQ(Trimmed(count.out), std::to_string(listed.size()));
    const std::set<std::string> present = PresentUrns(listed);
    ASSERT_EQ(listed.size(), kServedWorks);
    ASSERT_LT(present.size(), listed.size());

    struct Case {
        std::string href;
        size_t pages;
    };
    const size_t n = present.size();
    const Case cases[] = {
        {"/opds/new", (n + 49) / 50},
        {"/opds/new?per=7", (n + 6) / 7},
        {"/opds/new?per=100000", (n + 199) / 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        size_t pages = 0;
        const std::vector<std::string> ids = EntryIdsOverPages(Fetcher(server), c.href, &pages);
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(ids.size(), n);
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), present);
    }
}

// A saved filter's feed is what count --filter gives on a mirror that has every work's file.
TEST_F(ServeCrawl, ASavedFiltersFeedHoldsWhatCountGivesForIt) {
    const ServeProcess server(library, library.CompleteMirror());
    const XmlDocument root = ParseXml(server.Get("/opds").body);
    ASSERT_TRUE(root.root);
    std::map<std::string, std::string> hrefs;  // entry title -> link
    for (const XmlNode* entry : root.root->Children("entry"))
        if (const XmlNode* link = entry->Child("link"))
            hrefs[entry->Child("title")->Text()] = link->AttributeOr("href");
    for (const std::string& name : library.FilterNames()) {
        SCOPED_TRACE(name);
        const CliRun count = RunCli(library.Folder().Args({"count", "--filter", name}));
        ASSERT_EQ(count.status, 0) << Describe(count);
        const std::set<std::string> listed = ListedIds(library, {"--filter", name});
        ASSERT_EQ(Trimmed(count.out), std::to_string(listed.size()));
        ASSERT_GT(listed.size(), 3u);
        ASSERT_LT(listed.size(), kServedWorks);

        const auto it = std::find_if(hrefs.begin(), hrefs.end(), [&](const auto& entry) {
            return entry.first.find(name) != std::string::npos;
        });
        ASSERT_NE(it, hrefs.end());
        const std::vector<std::string> ids = EntryIdsOverPages(Fetcher(server), it->second);
        EXPECT_EQ(ids.size(), listed.size());
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), Urns(listed));
    }
}

// The search the OpenSearch description offers finds a Cyrillic author by a lower-case part of
// the name: the works of authors or titles that hold it, as the CLI's criteria select them.
TEST_F(ServeCrawl, SearchByTheOpenSearchTemplateFindsACyrillicAuthor) {
    const ServeProcess server(library, library.PartialMirror());
    const XmlDocument description = ParseXml(server.Get("/opds/opensearch.xml").body);
    ASSERT_TRUE(description.root);
    std::string pattern;
    for (const XmlNode* url : description.root->Children("Url"))
        if (url->AttributeOr("type").find("atom+xml") != std::string::npos)
            pattern = url->AttributeOr("template");
    ASSERT_NE(pattern.find("{searchTerms}"), std::string::npos) << pattern;

    for (const std::string& part : {std::string("петров"), std::string("олга")}) {
        SCOPED_TRACE(part);
        const std::set<std::string> byAuthor = ListedIds(library, {"--author", part});
        const std::set<std::string> byTitle = ListedIds(library, {"--title", part});
        std::set<std::string> expected = byAuthor;
        expected.insert(byTitle.begin(), byTitle.end());
        ASSERT_FALSE(byAuthor.empty());
        std::string href = pattern;
        href.replace(href.find("{searchTerms}"), 13, UrlEncoded(part));
        const std::vector<std::string> ids = EntryIdsOverPages(Fetcher(server), href);
        EXPECT_EQ(ids.size(), PresentUrns(expected).size());
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), PresentUrns(expected));
    }
}

}  // namespace
}  // namespace pf::test
