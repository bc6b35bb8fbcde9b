/*
 * Walks an OPDS catalogue through a caller's fetch function and hands documents to outside
 * validators. CrawlOpds goes breadth first over links found in the parsed feeds, while
 * EntryIdsOverPages follows a single chain of "next" links through FeedLink. The two checkers
 * write their documents into a temporary folder, run a command on them through RunCaught and
 * return its output as the problem text, with "" meaning none.
 */
#include "support/opds_crawl.h"

#include <cstdio>
#include <deque>
#include <fstream>
#include <set>

#include "support/temp_dir.h"

namespace pf::test {
namespace {

constexpr std::string_view kOpenSearch = "application/opensearchdescription+xml";

// Runs a shell command with its output and error caught; its exit status.
int RunCaught(const std::string& command, std::string& output) {
    output.clear();
    // popen catches standard output only, so the redirection brings error messages into the same
    // text.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    // pclose gives a wait status, in which an exit code of 1 appears as 256 on Linux; the callers
    // compare it with 0 and otherwise only print it.
    return pclose(pipe);
}

// Single quotes keep spaces and "$" literal for the shell. The path itself must hold no single
// quote, as that would end the quoting.
std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// The documents as files feed0.xml, feed1.xml... of a folder; their paths quoted for a shell.
std::string WriteAll(const TempDir& dir, const std::vector<std::string>& documents) {
    std::string paths;
    for (size_t i = 0; i < documents.size(); ++i) {
        const std::string name = "feed" + std::to_string(i) + ".xml";
        dir.Write(name, documents[i]);
        // Each path brings its own leading space, so the result can be appended straight to a
        // command.
        paths += " " + Quoted((dir.path() / name).string());
    }
    return paths;
}

}  // namespace

std::string FeedLink(const XmlNode& feed, const std::string& rel) {
    for (const XmlNode* link : feed.Children("link"))
        if (link->AttributeOr("rel") == rel)
            return link->AttributeOr("href");
    return {};
}

bool IsAcquisitionFeed(const XmlNode& feed) {
    // The first "self" link decides, even when a later one has another type.
    for (const XmlNode* link : feed.Children("link"))
        if (link->AttributeOr("rel") == "self")
            return link->AttributeOr("type").find("kind=acquisition") != std::string::npos;
    return false;
}

std::map<std::string, CrawledFeed> CrawlOpds(const FetchLink& fetch, const std::string& start,
                                             size_t limit) {
    std::map<std::string, CrawledFeed> found;
    std::deque<std::string> queue = {start};
    std::set<std::string> queued = {start};
    const auto follow = [&](const std::string& href) {
        // insert reports false for a link queued before, so feeds that point at each other do not
        // keep the crawl going and no link is fetched twice.
        if (!href.empty() && queued.insert(href).second)
            queue.push_back(href);
    };
    while (!queue.empty() && found.size() < limit) {
        const std::string href = queue.front();
        queue.pop_front();
        const HttpReply reply = fetch(href);
        // The entry is made before the status is looked at, so failed fetches are in the result
        // too and count towards limit.
        CrawledFeed& feed = found[href];
        feed.status = reply.status;
        feed.contentType = reply.Header("Content-Type");
        feed.body = reply.body;
        if (reply.status != 200 || feed.contentType.starts_with(kOpenSearch))
            continue;
        const XmlDocument doc = ParseXml(reply.body);
        if (!doc.root)
            continue;
        for (const XmlNode* node : doc.root->Descendants()) {
            // Only children of the root or of an entry count as catalogue links; one nested
            // deeper, say inside an entry's content, is passed over.
            const bool ownOrEntry =
                node->parent == doc.root.get() || (node->parent && node->parent->name == "entry");
            if (node->name == "link" && ownOrEntry) {
                const std::string type = node->AttributeOr("type");
                // The Atom type is matched by its start because parameters such as
                // ";kind=navigation" may follow, whereas the OpenSearch type has to be exact.
                if (type.starts_with("application/atom+xml") || type == kOpenSearch)
                    follow(node->AttributeOr("href"));
            } else if (node->name == "uri" && node->parent && node->parent->name == "author" &&
                       node->parent->parent && node->parent->parent->name == "entry") {
                follow(node->Text());
            }
        }
    }
    return found;
}

std::vector<std::string> EntryIdsOverPages(const FetchLink& fetch, std::string href,
                                           size_t* pages) {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    size_t count = 0;
    // seen ends a chain that loops: with A leading to B and B back to A, two pages are read and
    // counted.
    while (!href.empty() && seen.insert(href).second) {
        ++count;
        const HttpReply reply = fetch(href);
        const XmlDocument doc = ParseXml(reply.body);
        if (reply.status != 200 || !doc.root) {
            // The failure is put among the ids, so a comparison with the expected list fails and
            // names the page.
            ids.push_back("(page " + href + " failed: " + std::to_string(reply.status) + ")");
            break;
        }
        for (const XmlNode* entry : doc.root->Children("entry"))
            if (const XmlNode* id = entry->Child("id"))
                ids.push_back(id->Text());
        href = FeedLink(*doc.root, "next");
    }
    if (pages)
        *pages = count;
    return ids;
}

std::string JingProblems(const std::vector<std::string>& documents) {
    if (documents.empty())
        return {};
    TempDir dir;
    const std::string schema = std::string(PF_SOURCE_DIR) + "/tests/serve/schemas/opds.rnc";
    std::string output;
    const int status = RunCaught("jing -c " + Quoted(schema) + WriteAll(dir, documents), output);
    if (status == 0)
        return {};
    // A command that fails silently still yields a text, since "" would read as valid documents.
    return output.empty() ? "jing failed to run (status " + std::to_string(status) + ")" : output;
}

std::string FeedparserProblems(const std::vector<std::string>& documents) {
    if (documents.empty())
        return {};
    TempDir dir;
    // The script prints a line for each problem and exits with 1 if there was one; bozo is
    // feedparser's mark for a feed that is not well formed.
    dir.Write("check.py",
              "import sys, feedparser\n"
              "bad = 0\n"
              "for f in sys.argv[1:]:\n"
              "    d = feedparser.parse(f)\n"
              "    if d.bozo or not d.feed.get('title'):\n"
              "        print(f, d.bozo_exception if d.bozo else 'no title'); bad = 1\n"
              "    for e in d.entries:\n"
              "        if not e.get('title') or not e.get('id'):\n"
              "            print(f, 'entry without title or id'); bad = 1\n"
              "sys.exit(bad)\n");
    const std::string paths = WriteAll(dir, documents);
    std::string output;
    const int status =
        RunCaught("/usr/bin/python3 " + Quoted((dir.path() / "check.py").string()) + paths, output);
    if (status == 0)
        return {};
    return output.empty() ? "feedparser failed to run (status " + std::to_string(status) + ")"
                          : output;
}

}  // namespace pf::test
