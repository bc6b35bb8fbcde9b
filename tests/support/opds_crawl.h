#pragma once
// A crawler of an OPDS catalogue as a reader program walks it, and the outside checks of what it
// finds: the OPDS 1.2 RELAX NG schema with jing, and Python's feedparser.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/xml_tree.h"

namespace pf::test {

struct CrawledFeed {
    int status = 0;
    std::string contentType;
    std::string body;
};

// Fetches a link of the catalogue (a path with its query, as the feeds write it).
using FetchLink = std::function<HttpReply(const std::string& href)>;

// Every document reached from start by the feeds' own links and their entries' links whose
// type is an Atom feed or an OpenSearch description, and by the entries' author URIs; keyed by
// the link as written (XML entities decoded). Stops after limit documents.
std::map<std::string, CrawledFeed> CrawlOpds(const FetchLink& fetch,
                                             const std::string& start = "/opds",
                                             size_t limit = 20000);

// The link of rel among the feed's own links (not its entries'), or "".
std::string FeedLink(const XmlNode& feed, const std::string& rel);
// Whether a feed's own self link says it is an acquisition feed.
bool IsAcquisitionFeed(const XmlNode& feed);

// The entries' ids of a feed over all its pages, following "next" from href; pages counts
// the pages read. A page that does not come back as a feed ends the walk with a failure.
std::vector<std::string> EntryIdsOverPages(const FetchLink& fetch, std::string href,
                                           size_t* pages = nullptr);

// What jing says of the documents against tests/serve/schemas/opds.rnc; "" when all are valid.
std::string JingProblems(const std::vector<std::string>& documents);
// What feedparser says of the Atom feeds (a feed it finds malformed, or one without a title,
// an entry without a title or an id); "" when it reads them all.
std::string FeedparserProblems(const std::vector<std::string>& documents);

}  // namespace pf::test
