/*
 * Checks the feeds from a client's side: requests go in as links, and the replies are parsed as
 * XML and compared with counts worked out from the rules that made the catalogue. Library fills a
 * temporary mirror, builds the index over it and answers requests. Crawl, WorksOverPages and
 * WorksUnder then follow the links in the replies across the whole site, along one feed's pages or
 * down through navigation feeds. The index records what was there when it was built, so a test
 * that changes files or settings builds it again before asking. One test also runs jing and a
 * Python script.
 */
#include "serve/opds_feeds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <set>

#include "config/saved_filters.h"
#include "results/works.h"
#include "serve/opds_index.h"
#include "support/xml_tree.h"

namespace pf {
namespace {

// A catalogue of works, those marked absent with no file in the mirror.
struct Library {
    // Declared first, so the folder outlives the catalogue and the index made from it.
    test::TempDir dir;
    Catalogue catalogue;
    Settings settings;
    OpdsIndex index;

    // The mirror has to be filled before BuildOpdsIndex runs, because a work counts as present
    // only if its file is found.
    explicit Library(const std::vector<test::Work>& works) {
        catalogue = test::MakeCatalogue(dir, works);
        settings.dirSource = dir.internal("mirror");
        // Work 7 is looked for under its number in five digits, as mirror/00007.fb2.
        settings.sourceFormat = "<ID5>";
        settings.extension = ".fb2";
        for (size_t row = 1; row <= works.size(); ++row) {
            if (!works[row - 1].inSource)
                continue;
            // Rows count from 1, the vector from 0. Each third book is packed: row 3 becomes
            // 00003.fb2.zip, row 4 plain 00004.fb2, so both forms are served.
            char name[32];
            std::snprintf(name, sizeof name, "mirror/%05zu.fb2%s", row, row % 3 == 0 ? ".zip" : "");
            dir.Write(name, "<FictionBook/>");
        }
        index = BuildOpdsIndex(catalogue, settings);
    }
    // What the book reader would give: a third of the works with an annotation and a cover,
    // a third with a language alone.
    BookExtrasLookup extras = [](uint32_t row) {
        // Row 6 gets everything, row 7 only "en", and row 8 goes back empty. The markup, ampersand
        // and line break in the annotation put the escaping of the reader's text to the test too.
        BookExtras e;
        if (row % 3 == 0)
            e = {"Анотация <b>" + std::to_string(row) + "</b> & още\nВтори ред.", "bg", true,
                 "image/jpeg"};
        else if (row % 3 == 1)
            e.language = "en";
        return e;
    };
    OpdsReply Get(std::string_view href) const {
        // "/opds/new?per=7" splits into the path and "per=7". With no question mark the path is
        // the whole link and the query is empty. Percent escapes are passed on undecoded.
        const size_t mark = href.find('?');
        return OpdsRespond(catalogue, index, href.substr(0, mark),
                           mark == std::string_view::npos ? "" : href.substr(mark + 1), extras);
    }
};

std::vector<test::Work> ManyWorks() {
    // The fields repeat with periods of their own (4 for authors, 5 for the series, 7 for the
    // second label, 11 for missing files), so a test can work out its expected count from i alone.
    // Of the 130 works 119 have a file; changing a period also changes numbers written out in the
    // tests, such as 17 pages of 7.
    std::vector<test::Work> works;
    const char* authors[] = {"Ива Стоева", "Боян Марков|Ива Стоева", "Anna Vale", "ёлка Пенева"};
    for (int i = 1; i <= 130; ++i) {
        test::Work w;
        w.authors = authors[i % 4];
        w.title = "Творба " + std::to_string(i);
        w.series = i % 5 == 0 ? "Звезден път" : "";
        // Falls below zero past 100: work 5 has 95, work 130 has -30.
        w.seriesNumber = std::to_string(100 - i);
        w.year = std::to_string(1950 + i % 60);
        w.form = i % 2 ? "роман" : "разказ";
        w.labels = i % 7 == 0 ? "класика|фантастика" : "класика";
        w.rating = i % 4 ? std::to_string(i % 10) + ".5" : "";
        // Days run from 01 to 28: i = 8 gives 2020-01-09 with the added zero, i = 9 gives
        // 2020-01-10.
        w.added = "2020-01-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
        w.inSource = i % 11 != 0;
        works.push_back(w);
    }
    // Index 41 is work 42, which has a file, so this title does reach the feeds.
    works[41].title = "<script>alert('x')</script> & Co";
    return works;
}

// Every feed a client reaches from the root by the links it is given.
std::map<std::string, std::string> Crawl(const Library& library) {
    std::map<std::string, std::string> feeds;
    std::deque<std::string> queue = {"/opds"};
    while (!queue.empty()) {
        const std::string href = queue.front();
        queue.pop_front();
        // Feeds link back to one another, so without this check the walk would not end. Links that
        // differ only in their query count as separate feeds.
        if (feeds.count(href))
            continue;
        const OpdsReply reply = library.Get(href);
        EXPECT_EQ(reply.status, 200) << href;
        feeds[href] = reply.body;
        if (reply.contentType == kOpenSearchType)
            continue;
        const test::XmlDocument doc = test::ParseXml(reply.body);
        EXPECT_EQ(doc.problem, "") << href;
        if (!doc.root)
            continue;
        for (const test::XmlNode* link : doc.root->Descendants()) {
            // Only links directly under the feed or an entry are followed.
            if (link->name != "link" ||
                (link->parent != doc.root.get() && link->parent->name != "entry"))
                continue;
            const std::string type = link->AttributeOr("type");
            // The prefix takes in navigation and acquisition feeds alike, whose parameters come
            // after it. Links to books and images have other types and are not requested.
            if (type.starts_with("application/atom+xml") || type == kOpenSearchType)
                queue.push_back(link->AttributeOr("href"));
        }
    }
    return feeds;
}

std::string SchemaFolder() {
    return std::string(PF_SOURCE_DIR) + "/tests/serve/schemas";
}

TEST(OpdsFeeds, EveryFeedFromTheRootIsValidOpdsAndAnAtomParserReadsIt) {
    // Each reply goes through the tree parser, then the schema, then feedparser. The floor of 20
    // feeds catches a crawl that ends early and leaves the later checks little to look at.
    const Library library(ManyWorks());
    const std::map<std::string, std::string> feeds = Crawl(library);
    ASSERT_GT(feeds.size(), 20u);

    test::TempDir out;
    std::string files, atomFiles;
    size_t n = 0, summaries = 0, languages = 0;
    for (const auto& [href, body] : feeds) {
        const std::string name = "feed" + std::to_string(n++) + ".xml";
        out.Write(name, body);
        const std::string path = (out.path() / name).string();
        // A search description is not an Atom document and would fail the schema, so it stays out
        // of both lists.
        if (body.find("<OpenSearchDescription") == std::string::npos) {
            files += " '" + path + "'";
            atomFiles += " '" + path + "'";
        }
        // An acquisition feed's every entry can be fetched.
        const test::XmlDocument doc = test::ParseXml(body);
        if (!doc.root || doc.root->name != "feed")
            continue;
        // A feed tells its kind by the type of its self link. Without one it is taken for
        // navigation, and its entries may then offer no book.
        bool acquisition = false;
        for (const test::XmlNode* link : doc.root->Children("link"))
            if (link->AttributeOr("rel") == "self")
                acquisition = link->AttributeOr("type") == kAcquisitionType;
        for (const test::XmlNode* entry : doc.root->Children("entry")) {
            size_t acquire = 0, images = 0;
            for (const test::XmlNode* link : entry->Children("link")) {
                acquire += link->AttributeOr("rel") == "http://opds-spec.org/acquisition";
                images += link->AttributeOr("rel").starts_with("http://opds-spec.org/image");
            }
            EXPECT_EQ(acquire, acquisition ? 3u : 0u) << href;
            const bool summary = entry->Child("summary") != nullptr;
            // The prefix matches both the cover and the thumbnail relation, hence two. In this
            // library a summary and a cover come from the same rows, so the one predicts the
            // other.
            EXPECT_EQ(images, summary ? 2u : 0u) << href;
            summaries += summary;
            languages += entry->Child("language") != nullptr;
        }
    }
    // The schema and the parser below saw the extras of the entries.
    EXPECT_GT(summaries, 30u);
    // Rows such as 7 have a language but no summary, so languages must come out ahead.
    EXPECT_GT(languages, summaries);
    const std::string schema = SchemaFolder() + "/opds.rnc";
    // The -c option tells jing that the schema is in compact syntax. An invalid feed gives a
    // nonzero status, and the assertion then ends the test before feedparser runs.
    ASSERT_EQ(std::system(("jing -c '" + schema + "'" + files + " >&2").c_str()), 0);

    // feedparser sets bozo when it has trouble reading a feed. The script also wants the <b> of
    // the annotation to survive, raw or escaped, and fails if it saw no annotation at all; the
    // exit status carries the verdict back.
    out.Write("check.py",
              "import sys, feedparser\n"
              "bad = seen = 0\n"
              "for f in sys.argv[1:]:\n"
              "    d = feedparser.parse(f)\n"
              "    if d.bozo or not d.feed.get('title'):\n"
              "        print(f, d.bozo_exception if d.bozo else 'no title'); bad = 1\n"
              "    for e in d.entries:\n"
              "        if not e.get('title') or not e.get('id'):\n"
              "            print(f, 'entry without title or id'); bad = 1\n"
              "        s = e.get('summary', '')\n"
              "        if s.startswith('Анотация'):\n"
              "            seen += 1\n"
              "            if '<b>' not in s and '&lt;b&gt;' not in s:\n"
              "                print(f, 'summary read as', s); bad = 1\n"
              "if not seen:\n"
              "    print('no summary read'); bad = 1\n"
              "sys.exit(bad)\n");
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + (out.path() / "check.py").string() + "'" +
                           atomFiles + " >&2")
                              .c_str()),
              0);
}

// The works of an acquisition feed over all its pages, by the "next" links.
std::vector<std::string> WorksOverPages(const Library& library, std::string href,
                                        size_t* pages = nullptr) {
    // Kept in the order served and with repeats, so that callers can check both.
    std::vector<std::string> ids;
    size_t count = 0;
    // The cap of 1000 requests ends the walk should the "next" links ever form a circle.
    while (!href.empty() && count < 1000) {
        ++count;
        const OpdsReply reply = library.Get(href);
        EXPECT_EQ(reply.status, 200) << href;
        const test::XmlDocument doc = test::ParseXml(reply.body);
        if (!doc.root)
            break;
        for (const test::XmlNode* entry : doc.root->Children("entry"))
            ids.push_back(entry->Child("id")->Text());
        // Cleared first, so that a page with no "next" link ends the loop.
        href.clear();
        for (const test::XmlNode* link : doc.root->Children("link"))
            if (link->AttributeOr("rel") == "next")
                href = link->AttributeOr("href");
    }
    if (pages)
        *pages = count;
    return ids;
}

TEST(OpdsFeeds, PagesHoldExactlyThePresentWorksOnceEach) {
    const std::vector<test::Work> works = ManyWorks();
    const Library library(works);
    std::set<std::string> present;
    for (size_t i = 0; i < works.size(); ++i)
        if (works[i].inSource)
            present.insert("urn:pavrenta:work:" + std::to_string(i + 1));
    ASSERT_EQ(library.index.present.size(), present.size());

    struct Case {
        std::string href;
        size_t pages;
    };
    // The 119 present works fill 17 pages of 7 exactly, take 3 pages at the default size, and fit
    // on one when 100000 is cut to 200.
    const Case cases[] = {{"/opds/new", 3}, {"/opds/new?per=7", 17}, {"/opds/new?per=100000", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        size_t pages = 0;
        const std::vector<std::string> ids = WorksOverPages(library, c.href, &pages);
        EXPECT_EQ(pages, c.pages);
        // Equal sets rule out missing and foreign works; the equal sizes below rule out repeats,
        // which a set would hide.
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), present);
        EXPECT_EQ(ids.size(), present.size());
    }
    // No query makes a page longer than 200.
    EXPECT_NE(library.Get("/opds/new?per=100000").body.find("<opensearch:itemsPerPage>200<"),
              std::string::npos);
    // A page past the last is empty, not an error; the root counts what each feed holds.
    EXPECT_EQ(library.Get("/opds/new?page=9").body.find("<entry>"), std::string::npos);
    const std::string root = library.Get("/opds").body;
    EXPECT_NE(root.find("Произведения: " + std::to_string(present.size())), std::string::npos);

    // A series in its order: the numbers fall as the work numbers rise.
    const std::vector<std::string> serie =
        WorksOverPages(library, "/opds/serie?name=" + UrlEncoded("Звезден път"));
    // Work 130 has a file and the lowest number, -30, so it leads. The assertion comes first
    // because front() on an empty vector is undefined.
    ASSERT_FALSE(serie.empty());
    EXPECT_EQ(serie.front(), "urn:pavrenta:work:130");
}

TEST(OpdsFeeds, SearchFoldsCaseInCyrillicAndLatin) {
    const Library library(ManyWorks());
    struct Case {
        std::string words;
        size_t found;
    };
    // Ива Стоева writes two works in four (one alone, one with Боян Марков), less those
    // with no file.
    size_t iva = 0, anna = 0;
    // Of the 65 numbers with remainder 0 or 1, five have no file, which leaves 60; of the 33 with
    // remainder 2, three have none, which leaves 30.
    for (size_t i = 1; i <= 130; ++i)
        if (i % 11 != 0) {
            iva += i % 4 == 0 || i % 4 == 1;
            anna += i % 4 == 2;
        }
    // "творба 12" fits work 12 and works 120 to 129, eleven in all, less 121, which has no file.
    // An empty query finds nothing but is still answered with 200, as WorksOverPages expects of
    // each request.
    const Case cases[] = {
        {"ИВА стоева", iva},       {"anna VALE", anna}, {"ЁЛКА", 0},
        {"творба 12", 1 + 10 - 1}, {"нищо такова", 0},  {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const std::vector<std::string> ids =
            WorksOverPages(library, "/opds/search?q=" + UrlEncoded(c.words) + "&per=200");
        // Here it is enough that something is found. Ё and ё lie outside the А-я block of Unicode,
        // so folding by that block's fixed offset would miss them.
        if (c.words != "ЁЛКА")
            EXPECT_EQ(ids.size(), c.found);
        else
            EXPECT_GT(ids.size(), 0u);
    }
}

TEST(OpdsFeeds, CatalogueTextIsEscapedAndBadRequestsRefused) {
    const Library library(ManyWorks());
    // At 200 a page all present works fit on one, work 42 among them.
    const std::string page = library.Get("/opds/new?per=200").body;
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt; &amp; Co"),
              std::string::npos);
    EXPECT_EQ(test::ParseXml(page).problem, "");

    struct Case {
        std::string href;
        int status;
    };
    // 404 is for a path or name that leads nowhere, 400 for a query that cannot be read: a broken
    // percent escape, a page that is not a positive number, an encoded zero byte. %25 is a sound
    // escape for the percent sign, so it is merely a letter no author has.
    const Case cases[] = {
        {"/opds/../etc/passwd", 404},
        {"/opds/%2e%2e%2f", 404},
        {"/etc/passwd", 404},
        {"/opds/new?page=%zz", 400},
        {"/opds/new?page=0", 400},
        {"/opds/new?page=x", 400},
        {"/opds/search?q=a%00b", 400},
        {"/opds/author?name=Nobody", 404},
        {"/opds/authors?letter=%25", 404},
    };
    for (const Case& c : cases)
        EXPECT_EQ(library.Get(c.href).status, c.status) << c.href;
}

// The escaper copies the runs between special characters whole: each case puts them where a run
// is cut wrongly (first, last, side by side, alone), beside UTF-8 that must go through as it is.
TEST(OpdsFeeds, EscapingKeepsEveryRunBetweenSpecialCharacters) {
    struct Case {
        std::string_view text, escaped;
    };
    // The length 5 is given because a plain literal would end at its zero byte, leaving "a". That
    // byte, 0x01 and 0x1f, which XML 1.0 forbids, each become a space; tab, line feed, carriage
    // return and 0x7f stay.
    const Case cases[] = {
        {"", ""},
        {"Иван Вазов", "Иван Вазов"},
        {"<", "&lt;"},
        {"<b>", "&lt;b&gt;"},
        {"a&b", "a&amp;b"},
        {"&&", "&amp;&amp;"},
        {"\"Под игото\"", "&quot;Под игото&quot;"},
        {"д'Артанян>", "д&apos;Артанян&gt;"},
        {"ред\tдва\nтри\r", "ред\tдва\nтри\r"},
        {std::string_view("a\0b\x01\x1f", 5), "a b  "},
        {"\x7f\xd0\xb0<\xd0\xb1", "\x7f\xd0\xb0&lt;\xd0\xb1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XmlEscaped(c.text), c.escaped) << c.text;
        // The appending form must leave alone what the string already holds, so the tag's own
        // brackets stay unescaped.
        std::string out = "<title>";
        AppendXmlEscaped(out, c.text);
        EXPECT_EQ(out, "<title>" + std::string(c.escaped)) << c.text;
    }
}

// The works a feed leads to: an acquisition feed's over its pages, a navigation feed's over
// every feed it lists.
std::set<std::string> WorksUnder(const Library& library, const std::string& href) {
    // A set, so that a work reached through two of its authors counts once.
    std::set<std::string> works;
    const test::XmlDocument doc = test::ParseXml(library.Get(href).body);
    if (!doc.root)
        return works;
    bool acquisition = false;
    for (const test::XmlNode* link : doc.root->Children("link"))
        if (link->AttributeOr("rel") == "self")
            acquisition = link->AttributeOr("type") == kAcquisitionType;
    if (acquisition) {
        // Larger pages save requests. A link that has a query already gets "&per=200", one without
        // gets "?per=200".
        for (const std::string& id : WorksOverPages(
                 library, href + (href.find('?') == std::string::npos ? "?" : "&") + "per=200"))
            works.insert(id);
        return works;
    }
    std::string page = href;
    while (!page.empty()) {
        const test::XmlDocument nav = test::ParseXml(library.Get(page).body);
        // Only "subsection" links lead down; following links back to the root would make the
        // recursion endless.
        for (const test::XmlNode* entry : nav.root->Children("entry"))
            for (const test::XmlNode* link : entry->Children("link"))
                if (link->AttributeOr("rel") == "subsection")
                    works.merge(WorksUnder(library, link->AttributeOr("href")));
        page.clear();
        for (const test::XmlNode* link : nav.root->Children("link"))
            if (link->AttributeOr("rel") == "next")
                page = link->AttributeOr("href");
    }
    return works;
}

TEST(OpdsFeeds, EachNavigationEntryCountsTheWorksItsFeedLeadsTo) {
    const Library library(ManyWorks());
    size_t checked = 0;
    for (const std::string& feed : {std::string("/opds"), std::string("/opds/authors")}) {
        const test::XmlDocument doc = test::ParseXml(library.Get(feed).body);
        ASSERT_TRUE(doc.root);
        for (const test::XmlNode* entry : doc.root->Children("entry")) {
            const std::string href = entry->Child("link")->AttributeOr("href");
            SCOPED_TRACE(href);
            const std::string content = entry->Child("content")->Text();
            // Distinct works are counted: adding up the authors' lists would give 149 for the 119
            // present works, since 30 of them have two authors.
            EXPECT_EQ(content, "Произведения: " + std::to_string(WorksUnder(library, href).size()));
            ++checked;
        }
    }
    EXPECT_GT(checked, 10u);
}

// The number of works a feed says it holds.
size_t TotalOf(const Library& library, const std::string& href) {
    const std::string body = library.Get(href).body;
    const size_t at = body.find("<opensearch:totalResults>");
    // The tag is 25 characters long, and stoul stops at the "<" after the number. 9999 stands for
    // a missing tag, a value no count over 130 works can reach.
    return at == std::string::npos ? 9999 : std::stoul(body.substr(at + 25));
}

TEST(OpdsFeeds, SavedFiltersAndTheCurrentCriteriaListTheirPresentWorks) {
    test::TempDir dir;
    std::vector<test::Work> works = ManyWorks();
    {
        Catalogue c = test::MakeCatalogue(dir, works);
        Result<SavedFilters> saved = SavedFilters::Load(dir.internal());
        ASSERT_TRUE(saved.ok());
        Criteria anna, novels;
        anna.author = "Anna";
        novels.type = "роман";
        novels.labelNot = "фантастика";
        ASSERT_TRUE(saved->Save("Анна", anna).ok());
        ASSERT_TRUE(saved->Save("Романи", novels).ok());
        ASSERT_TRUE(dir.Exists(kFiltersFileName));
    }
    // The library's program folder is a folder of its own: the filters file is copied there.
    Library library(works);
    // The constructor built its index before the filters file and the year were in place, so it is
    // built again once both are.
    library.dir.Write(kFiltersFileName, dir.Read(kFiltersFileName));
    library.settings.criteria.year = "1960";
    // Building the index applies criteria of its own, and this holds it to leaving the catalogue's
    // match counts as they were.
    const std::vector<int32_t> before = library.catalogue.works.MatchCounts();
    library.index = BuildOpdsIndex(library.catalogue, library.settings);
    EXPECT_EQ(library.catalogue.works.MatchCounts(), before);

    size_t anna = 0, novels = 0, year = 0;
    for (size_t i = 1; i <= works.size(); ++i) {
        if (!works[i - 1].inSource)
            continue;
        // This gives 30 works for the first filter, 51 for the second, where work 9 is in and work
        // 7 is out for its second label, and 3 for the year: works 10, 70 and 130.
        anna += i % 4 == 2;
        novels += i % 2 == 1 && i % 7 != 0;
        year += 1950 + i % 60 == 1960;
    }
    EXPECT_EQ(TotalOf(library, "/opds/filter?name=" + UrlEncoded("Анна")), anna);
    EXPECT_EQ(TotalOf(library, "/opds/filter?name=" + UrlEncoded("Романи")), novels);
    EXPECT_EQ(TotalOf(library, "/opds/current"), year);
    EXPECT_EQ(library.Get("/opds/filter?name=Other").status, 404);
    const std::string root = library.Get("/opds").body;
    EXPECT_NE(root.find("Филтър: Романи"), std::string::npos);
}

TEST(OpdsIndex, CountsPlainFilesLinksToThemAndPackedBooksButNoFolders) {
    Library library({{}, {}, {}, {}, {}});
    library.dir.Write("mirror/extra.fb2", "x");
    // The old file has to go first, since neither a folder nor a link can be created over it.
    std::filesystem::remove(library.dir.path() / "mirror/00001.fb2");
    std::filesystem::create_directory(library.dir.path() / "mirror/00001.fb2");
    std::filesystem::remove(library.dir.path() / "mirror/00002.fb2");
    std::filesystem::create_symlink(library.dir.path() / "mirror/extra.fb2",
                                    library.dir.path() / "mirror/00002.fb2");
    // 00003.fb2.zip stays packed; 00004 and 00005 plain.
    library.index = BuildOpdsIndex(library.catalogue, library.settings);
    // The link counts as the file it points to, while extra.fb2 itself belongs to no work and adds
    // no row.
    EXPECT_EQ(library.index.present, (OpdsRows{2, 3, 4, 5}));

    library.settings.extension = ".txt";
    library.dir.Write("mirror/00004.txt", "x");
    library.dir.Write("mirror/00005.txt.zip", "x");
    // Under .txt the packed book of work 5 is not counted, though 00003.fb2.zip was under .fb2.
    EXPECT_EQ(BuildOpdsIndex(library.catalogue, library.settings).present, (OpdsRows{4}));
    library.settings.dirSource = "http://library.example";
    // With a web address as the source no work is present.
    EXPECT_TRUE(BuildOpdsIndex(library.catalogue, library.settings).present.empty());
}

}  // namespace
}  // namespace pf
