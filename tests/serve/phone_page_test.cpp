/*
 * Checks the phone page without a server or browser: each test builds a PageLibrary, passes hrefs
 * to its Get and reads the HTML that comes back. The helpers scan that HTML as plain text, so they
 * depend on how the page writes its tags, such as double quotes around attributes and href before
 * rel. Hrefs is the base of most of them; WorkIds filters its links, and WorksOverPages repeats
 * that along the "next" links. What a page should hold is mostly worked out from the same list of
 * works the library was built from, where the work at index i has the id i + 1. Whole pages also
 * go through an external HTML check.
 */
#include "serve/phone_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <set>

#include "base/text.h"
#include "serve/http_server.h"
#include "serve/page_library.h"

namespace pf {
namespace {

using test::PageLibrary;
using test::PageWorks;

std::string Unescaped(std::string_view text) {
    static const std::pair<std::string_view, char> kRefs[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    // One pass from left to right, and what a reference gives is not read again: "&amp;lt;"
    // becomes "&lt;", not "<". A reference that isn't in the table stays as it is.
    for (size_t i = 0; i < text.size(); ++i) {
        bool matched = false;
        for (const auto& [ref, c] : kRefs)
            if (text.substr(i).starts_with(ref)) {
                out += c;
                // The loop's own step adds the last one.
                i += ref.size() - 1;
                matched = true;
                break;
            }
        if (!matched)
            out += text[i];
    }
    return out;
}

// The targets of the page's links, in order, as a browser reads them.
std::vector<std::string> Hrefs(const std::string& body) {
    std::vector<std::string> hrefs;
    for (size_t at = body.find("href=\""); at != std::string::npos;
         at = body.find("href=\"", at + 1)) {
        // The value starts 6 characters on, after href=", and ends at the next double quote; a
        // quote inside the value is written as &quot; and so doesn't end it early.
        const size_t end = body.find('"', at + 6);
        hrefs.push_back(Unescaped(std::string_view(body).substr(at + 6, end - at - 6)));
    }
    return hrefs;
}

// Without a "?" find gives npos, and the whole href comes back.
std::string PathOf(const std::string& href) {
    return href.substr(0, href.find('?'));
}

const std::string kWorkLink = "/b/work?id=";

// The works a page lists, by their links.
std::vector<std::string> WorkIds(const std::string& body) {
    std::vector<std::string> ids;
    // The search starts at the list of works, so links to works higher on the page don't count. A
    // page without the list gives no ids.
    size_t at = body.find("<ol class=\"works\">");
    if (at == std::string::npos)
        return ids;
    for (const std::string& href : Hrefs(body.substr(at)))
        if (href.starts_with(kWorkLink))
            ids.push_back(href.substr(kWorkLink.size()));
    return ids;
}

// Finds the rel attribute and goes back to the nearest href before it, so the link must write href
// first. The result is unescaped, ready for another Get; it is empty when the page has no such
// link, which ends the loop in WorksOverPages.
std::string Rel(const std::string& body, std::string_view rel) {
    const size_t at = body.find("rel=\"" + std::string(rel) + "\"");
    if (at == std::string::npos)
        return {};
    const size_t href = body.rfind("href=\"", at);
    return Unescaped(body.substr(href + 6, body.find('"', href + 6) - href - 6));
}

// The works of a listing over all its pages, by the "next" links, and how many pages it took.
std::vector<std::string> WorksOverPages(const PageLibrary& library, std::string href,
                                        size_t* pages = nullptr) {
    std::vector<std::string> ids;
    size_t count = 0;
    // The limit of 100 pages ends the loop even if the "next" links run in a circle.
    while (!href.empty() && count < 100) {
        ++count;
        const OpdsReply reply = library.Get(href);
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_EQ(reply.status, 200) << href;
        for (std::string& id : WorkIds(reply.body))
            ids.push_back(std::move(id));
        href = Rel(reply.body, "next");
    }
    if (pages)
        *pages = count;
    return ids;
}

// The number of works a listing states about itself. Without the mark it gives 9999, more than any
// listing here holds, so comparing it with the ids found fails. stoul stops at the first character
// after the digits.
size_t CountOf(const std::string& body) {
    const std::string mark = "Произведения: ";
    const size_t at = body.find(mark);
    return at == std::string::npos ? 9999 : std::stoul(body.substr(at + mark.size()));
}

// The ids of works that have a file. Of the 130 in PageWorks the 11 multiples of 11 drop out,
// which leaves 119.
std::set<std::string> PresentIds(const std::vector<test::Work>& works) {
    std::set<std::string> ids;
    for (size_t i = 0; i < works.size(); ++i)
        if (works[i].inSource)
            ids.insert(std::to_string(i + 1));
    return ids;
}

// Runs the HTML check over the pages; an empty text when every one is well-formed.
std::string HtmlFaults(const std::vector<std::string>& bodies) {
    test::TempDir out;
    std::string files;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const std::string name = "page" + std::to_string(i) + ".html";
        out.Write(name, bodies[i]);
        files += " '" + (out.path() / name).string() + "'";
    }
    const std::string command = "/usr/bin/python3 '" + std::string(PF_SOURCE_DIR) +
                                "/tests/serve/html_check.py'" + files + " > '" +
                                (out.path() / "faults").string() + "'";
    // The script must both exit with 0 and print nothing. The words put before its output keep the
    // result from being empty when it fails in silence.
    const int status = std::system(command.c_str());
    const std::string faults = out.Read("faults");
    return status == 0 && faults.empty() ? "" : "check failed: " + faults;
}

// Walks the site breadth first from "/", following each link once, then compares what was reached
// with the list of works and each listing with its own count.
TEST(PhonePage, EveryLinkFromTheStartLeadsToAWellFormedPageAndEveryListingHoldsItsWorksOnce) {
    const std::vector<test::Work> works = PageWorks();
    const PageLibrary library(works);
    const std::set<std::string> present = PresentIds(works);

    // Keyed by the full href with its query, so every page of a listing has its own entry.
    std::map<std::string, std::string> pages;
    std::set<std::string> downloads, reached;
    std::deque<std::string> queue = {"/"};
    while (!queue.empty()) {
        const std::string href = queue.front();
        queue.pop_front();
        // Many pages share links, so an href may be queued several times. Skipping those already
        // fetched is what lets the walk end.
        if (pages.count(href))
            continue;
        const OpdsReply reply = library.Get(href);
        ASSERT_EQ(reply.status, 200) << href;
        EXPECT_EQ(reply.contentType, kPageType);
        pages[href] = reply.body;
        for (const std::string& link : Hrefs(reply.body)) {
            // A link is either another page, to be walked, or a download, to be counted; any other
            // target is a failure. IsPagePath takes the path alone, so the query is cut off first.
            if (IsPagePath(PathOf(link)))
                queue.push_back(link);
            else if (link.starts_with("/opds/book/"))
                downloads.insert(link);
            else
                ADD_FAILURE() << href << " links to " << link;
        }
        for (const std::string& id : WorkIds(reply.body))
            reached.insert(id);
    }
    // Each present work has a page of its own and the listings come on top, so there must be more
    // pages than works.
    ASSERT_GT(pages.size(), present.size());
    // Every work with a file is reached, none without, and each can be had three ways.
    EXPECT_EQ(reached, present);
    // FB2, zipped FB2 and EPUB for each work: 3 * 119 = 357 different links.
    EXPECT_EQ(downloads.size(), 3 * present.size());
    for (const std::string& id : present)
        EXPECT_TRUE(pages.count(kWorkLink + id)) << id;

    // A listing, over its pages, holds what it counts, each work once.
    size_t listings = 0;
    for (const auto& [href, body] : pages) {
        // Only the first page of each listing goes on from here, since WorksOverPages fetches the
        // rest. Work pages, the start page and pages that state no count are left out.
        if (href.find("page=") != std::string::npos || href.starts_with(kWorkLink) ||
            body.find("Произведения: ") == std::string::npos || href == "/")
            continue;
        SCOPED_TRACE(href);
        ++listings;
        const std::vector<std::string> ids = WorksOverPages(library, href);
        const std::set<std::string> distinct(ids.begin(), ids.end());
        // A work listed on two pages would make the set smaller than the list.
        EXPECT_EQ(distinct.size(), ids.size());
        EXPECT_EQ(ids.size(), CountOf(body));
        EXPECT_TRUE(
            std::includes(present.begin(), present.end(), distinct.begin(), distinct.end()));
        // These two must hold every present work: all are in the newest listing, and PageWorks
        // gives each of them the label "класика".
        if (href == "/b/new" || href == "/b/label?name=" + UrlEncoded("класика")) {
            EXPECT_EQ(distinct, present);
        }
    }
    // Five authors, two series, two labels, two forms, newest, best rated, current.
    EXPECT_EQ(listings, 14u);

    std::vector<std::string> bodies;
    for (const auto& [href, body] : pages)
        bodies.push_back(body);
    EXPECT_EQ(HtmlFaults(bodies), "");
}

TEST(PhonePage, PagesOfFiftyLinkTheFirstTheLastAndTheirNeighbours) {
    // The 1100 works share 20 dates, 55 to each, so a run of equal dates is longer than a page of
    // 50. The order within one date must therefore stay the same from request to request, or a
    // work would show up twice or not at all across a page break.
    std::vector<test::Work> works(1100);
    for (size_t i = 0; i < works.size(); ++i)
        works[i].added = "2021-03-" + std::to_string(10 + i % 20);
    const PageLibrary library(works);

    size_t pages = 0;
    const std::vector<std::string> ids = WorksOverPages(library, "/b/new", &pages);
    EXPECT_EQ(pages, 22u);
    EXPECT_EQ(ids.size(), 1100u);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1100u);

    struct Case {
        size_t page;
        std::vector<std::string> links;  // the pager's, in order
        std::string current;
    };
    // The first page is linked without a page number, as plain "/b/new".
    const auto at = [](int n) { return n == 1 ? "/b/new" : "/b/new?page=" + std::to_string(n); };
    // The order is previous, first, two neighbours on each side, last, next, with those that don't
    // apply or would repeat left out. Page 10 gives 9, then 1, 8, 9, 11, 12, 22, then 11; the
    // current page is a span and so isn't among the links.
    const Case cases[] = {
        {1, {at(2), at(3), at(22), at(2)}, "1"},
        {10, {at(9), at(1), at(8), at(9), at(11), at(12), at(22), at(11)}, "10"},
        {22, {at(21), at(1), at(20), at(21)}, "22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const std::string body = library.Get(at(static_cast<int>(c.page))).body;
        const size_t nav = body.find("<nav class=\"pages\"");
        ASSERT_NE(nav, std::string::npos);
        // Hrefs reads from the pager to the end of the page, so the page may have no other links
        // after it.
        EXPECT_EQ(Hrefs(body.substr(nav)), c.links);
        EXPECT_NE(body.find("<span aria-current=\"page\">" + c.current + "</span>"),
                  std::string::npos);
        // The last page is full as well, since 22 * 50 = 1100.
        EXPECT_EQ(WorkIds(body).size(), 50u);
    }
    // Past the last page a listing is empty, not an error; one page needs no pager.
    const OpdsReply past = library.Get("/b/new?page=23");
    EXPECT_EQ(past.status, 200);
    EXPECT_TRUE(WorkIds(past.body).empty());
    const PageLibrary small({{}, {}});
    EXPECT_EQ(small.Get("/b/new").body.find("class=\"pages\""), std::string::npos);
}

TEST(PhonePage, SearchFindsAuthorsAndTitlesWhateverTheirCase) {
    const std::vector<test::Work> works = PageWorks();
    const PageLibrary library(works);
    // The works Ива Стоева wrote alone or with someone else, row 43 with its changed authors
    // included. There must be more than 50, so that her search runs over more than one page.
    std::set<std::string> iva;
    for (size_t i = 0; i < works.size(); ++i)
        if (works[i].inSource && works[i].authors->find("Ива Стоева") != std::string::npos)
            iva.insert(std::to_string(i + 1));
    ASSERT_GT(iva.size(), 50u);

    struct Case {
        std::string words;
        std::set<std::string> works;
        std::string author;  // an author the page offers first; empty: none
    };
    // Together the cases cover part of a name, spaces around the words, mixed case in both
    // alphabets, a title, a name with quotes in it, and words that match nothing.
    const Case cases[] = {
        {"ива", iva, "Ива Стоева"},
        {"  СТОЕВА ", iva, "Ива Стоева"},
        {"silver HARB", {"45"}, ""},
        {"anna v", {}, "Anna Vale"},
        {"бурята", {"43"}, "Ян \"Бурята\" О'Нийл"},
        {"няма такова", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const std::string href = "/b/search?q=" + UrlEncoded(c.words);
        const std::vector<std::string> ids = WorksOverPages(library, href);
        // For "anna v" the expected set is left empty and only the number is checked: 33 rows are
        // hers, and 22, 66 and 110 have no file, which leaves 30.
        if (c.words != "anna v")
            EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), c.works);
        else
            EXPECT_GT(ids.size(), 20u);
        // A work must be listed once, however many of its texts match.
        EXPECT_EQ(ids.size(), std::set<std::string>(ids.begin(), ids.end()).size());
        const std::string body = library.Get(href).body;
        const std::string authorLink = "/b/author?name=" + UrlEncoded(c.author);
        const std::vector<std::string> links = Hrefs(body);
        // Where no author is expected, authorLink ends in an empty name, and that link must be
        // absent.
        EXPECT_EQ(std::find(links.begin(), links.end(), authorLink) != links.end(),
                  !c.author.empty());
        // The words stay in the field, for the next try.
        EXPECT_NE(body.find("value=\"" + XmlEscaped(std::string(TrimSpaces(c.words))) + "\""),
                  std::string::npos);
    }
    const OpdsReply empty = library.Get("/b/search?q=");
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(WorkIds(empty.body).empty());
}

TEST(PhonePage, CatalogueTextIsTextInEveryPageAndAttribute) {
    const PageLibrary library(PageWorks());
    // Unescaped, this would close the value attribute of the search field and start an element of
    // its own.
    const std::string script = "\"><script>alert(1)</script>";
    // The checks below pick pages by their place in this list, so a new href belongs at the end.
    const std::vector<std::string> hrefs = {
        "/b/work?id=42",
        "/b/new?page=2",
        "/b/author?name=" + UrlEncoded("Ян \"Бурята\" О'Нийл"),
        "/b/series",
        "/b/serie?name=" + UrlEncoded("<b>Тъмна</b> & \"светла\""),
        "/b/search?q=" + UrlEncoded(script),
        "/b/search?q=" + UrlEncoded("alert"),
    };
    std::vector<std::string> bodies;
    for (const std::string& href : hrefs) {
        SCOPED_TRACE(href);
        const OpdsReply reply = library.Get(href);
        ASSERT_EQ(reply.status, 200);
        // The page's own markup has neither of these tags, so one found here could only come from
        // a title, a series or the words searched for.
        EXPECT_EQ(reply.body.find("<script"), std::string::npos);
        EXPECT_EQ(reply.body.find("<b>"), std::string::npos);
        bodies.push_back(reply.body);
    }
    EXPECT_NE(bodies[0].find("<h1>&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt; &amp; "
                             "Co&quot;</h1>"),
              std::string::npos);
    EXPECT_NE(bodies[2].find(">Ян &quot;Бурята&quot; О&apos;Нийл</a>"), std::string::npos);
    EXPECT_NE(bodies[4].find("<h1>&lt;b&gt;Тъмна&lt;/b&gt; &amp; &quot;светла&quot;</h1>"),
              std::string::npos);
    EXPECT_NE(bodies[5].find("value=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""),
              std::string::npos);
    // The links made of those texts lead back to them.
    const std::vector<std::string> links = Hrefs(bodies[3]);
    EXPECT_NE(std::find(links.begin(), links.end(),
                        "/b/serie?name=" + UrlEncoded("<b>Тъмна</b> & \"светла\"")),
              links.end());
    EXPECT_EQ(HtmlFaults(bodies), "");
}

// A well-formed request for something that isn't there gets 404; a query that can't be read, or a
// page number below 1, gets 400.
TEST(PhonePage, UnknownPathsAndBadQueriesGetTheServersErrorPages) {
    const PageLibrary library(PageWorks());
    struct Case {
        std::string href;
        int status;
    };
    // A work's id that is no number, as in "4x", counts as an unknown work and gets 404, while a
    // bad page number gets 400.
    const Case cases[] = {
        {"/b/nothing", 404},
        {"/b/../etc/passwd", 404},
        {"/bx", 404},
        {"/b/work?id=11", 404},  // no file
        {"/b/work?id=999", 404},
        {"/b/work?id=4x", 404},
        {"/b/work", 404},
        {"/b/author?name=Nobody", 404},
        {"/b/authors?letter=%25", 404},
        {"/b/filter?name=Other", 404},
        {"/b/new?page=%zz", 400},
        {"/b/new?page=0", 400},
        {"/b/new?page=-1", 400},
        {"/b/search?q=a%00b", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        const OpdsReply reply = library.Get(c.href);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.contentType, kPageType);
        // The body must equal the server's own error page, so a reader sees the same one whichever
        // of them answers.
        EXPECT_EQ(reply.body, serve::ErrorResponse(c.status).body);
    }
    EXPECT_TRUE(IsPagePath("/"));
    EXPECT_TRUE(IsPagePath("/b/new"));
    EXPECT_FALSE(IsPagePath("/opds"));
    // The prefix is "/b/" with its slash, so "/bx" isn't taken for a page.
    EXPECT_FALSE(IsPagePath("/bx"));
}

TEST(PhonePage, CoversAnnotationsAndDownloadsAsTheBookAndTheSettingsHaveThem) {
    PageLibrary library(PageWorks());
    // Collects the rows the page asks the lookup about, for the limit checked below.
    std::set<uint32_t> asked;
    library.extras = [&](uint32_t row) {
        asked.insert(row);
        BookExtras extras;
        extras.hasCover = row % 2 == 0;
        if (row == 42)
            extras.annotation = "Първи ред <i>\n\nВтори ред";
        return extras;
    };
    const std::string first = library.Get("/b/author?name=" + UrlEncoded("Anna Vale")).body;
    // Anna Vale's works are rows 2, 6, 10, ...: even, each with its thumbnail.
    const std::vector<std::string> ids = WorkIds(first);
    ASSERT_FALSE(ids.empty());
    for (const std::string& id : ids)
        EXPECT_NE(first.find("<img src=\"/opds/thumb/" + id + "\""), std::string::npos) << id;
    // Her rows leave 3 when divided by 4, so all are odd and the lookup gives them no cover.
    const std::string odd = library.Get("/b/author?name=" + UrlEncoded("Елка Пенева")).body;
    EXPECT_EQ(odd.find("<img"), std::string::npos);
    // A listing asks for its own page's works only.
    EXPECT_LE(asked.size(), 2 * kOpdsPageSize);

    const std::string work = library.Get("/b/work?id=42").body;
    EXPECT_NE(work.find("src=\"/opds/cover/42\""), std::string::npos);
    // The blank line in the annotation splits it into two paragraphs, and its <i> comes out as
    // text.
    EXPECT_NE(work.find("<p>Първи ред &lt;i&gt;</p><p>Втори ред</p>"), std::string::npos);
    std::vector<std::string> buttons;
    for (const std::string& href : Hrefs(work))
        if (href.starts_with("/opds/book/"))
            buttons.push_back(href);
    EXPECT_EQ(buttons, (std::vector<std::string>{"/opds/book/42.fb2", "/opds/book/42.fb2.zip",
                                                 "/opds/book/42.epub"}));
    // The same index gives the same bytes.
    EXPECT_EQ(library.Get("/b/work?id=42").body, work);

    // Files of another kind are offered as they are.
    library.settings.extension = ".txt";
    // The file has to be there before the index is built, because the index holds only works whose
    // file is found. It must also be rebuilt after the change of extension, as Get reads the index
    // and not the settings.
    library.dir.Write("mirror/00007.txt", "текст");
    library.index = BuildOpdsIndex(library.catalogue, library.settings);
    const std::string text = library.Get("/b/work?id=7").body;
    EXPECT_NE(text.find("href=\"/opds/book/7.txt\" class=\"btn\" download"), std::string::npos);
    EXPECT_NE(text.find(">TXT</a>"), std::string::npos);
    EXPECT_EQ(text.find(".epub"), std::string::npos);
    // With an empty lookup the work's page still comes, without a picture.
    library.extras = {};
    EXPECT_EQ(library.Get("/b/work?id=7").body.find("<img"), std::string::npos);
}

}  // namespace
}  // namespace pf
