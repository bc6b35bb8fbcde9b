/*
 * Builds a small folder of FB2 books in a temporary directory and checks what can be fetched from
 * it: the book itself, its zip, its EPUB, its cover, and the annotation and language shown in OPDS
 * feeds. Several cases take the Mirror fixture and call DownloadResponse or BookRoute with a
 * DownloadCache, whose Makes() count tells a file that had to be made from one sent as it lies.
 * Two cases drive a cache alone with a maker or reader of their own, and the last goes through a
 * running CatalogueServer over loopback.
 */
#include "serve/downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "catalogue/index_commit.h"
#include "results/works.h"
#include "serve/catalogue_server.h"
#include "serve/opds_feeds.h"
#include "support/epub_contents.h"
#include "support/epubcheck.h"
#include "support/fb2_books.h"
#include "support/file_tree.h"
#include "support/http_client.h"
#include "support/xml_tree.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

// One body shared by the books here, so that they differ only in annotation, cover and packing.
const char* kBody =
    "<body><section><title><p>Глава</p></title><p>Текст на книгата.</p></section></body>";

// The annotation goes in as FB2 markup, not as plain text, so a caller escapes what should read as
// text: "&lt;script&gt;" in the file is read back as "<script>". The cover's name has to equal the
// name of the binary, which is how the two are joined.
test::Fb2Book BookWith(std::string annotation, bool cover) {
    test::Fb2Book book;
    book.bodies = {kBody};
    book.annotation = std::move(annotation);
    if (cover) {
        book.cover = "cover.png";
        book.binaries = {{"cover.png", "image/png", test::kPng1x1}};
    }
    return book;
}

// A mirror of five works: 1 plain with a cover and an annotation that looks like a script, 2
// packed by 7-Zip, 3 without a file, 4 a link to a book outside the mirror, 5 plain without
// a cover.
struct Mirror {
    test::TempDir dir;
    Catalogue catalogue;
    Settings settings;
    OpdsIndex index;
    // Bytes to compare downloads with: packedXml is the second book before packing, packed is the
    // archive as it lies in the mirror, and outside is the book the link of work 4 leads to.
    std::string plain, packedXml, packed, outside;

    // The order matters: the files and the link are written first and the index is built last,
    // because its list of present works comes from what is on the disk then. Work 4 counts as
    // present although its link leads out of the mirror; it is refused later, when its file is
    // asked for.
    Mirror() {
        catalogue = test::MakeCatalogue(
            dir, {{.authors = "Радослава Пенчева", .title = "Мостът над мъглата"},
                  {.authors = "Боян Марков", .title = "Зимна приказка"},
                  {.authors = "Ива Стоева", .title = "Няма я"},
                  {.authors = "Ива Стоева", .title = "Навън"},
                  {.authors = "Anna Vale", .title = "No Cover"}});
        catalogue.transliterate = {{"Р", "R"},  {"а", "a"}, {"д", "d"}, {"о", "o"}, {"с", "s"},
                                   {"л", "l"},  {"в", "v"}, {"П", "P"}, {"е", "e"}, {"н", "n"},
                                   {"ч", "ch"}, {"М", "M"}, {"т", "t"}, {"ъ", "a"}, {"г", "g"}};
        settings.dirSource = dir.internal("mirror");
        // The work's number padded to five digits names the source file, so work 1 is looked for
        // as 00001.fb2. The target format below gives the download its name instead, as in
        // "Радослава Пенчева - Мостът над мъглата.fb2".
        settings.sourceFormat = "<ID5>";
        settings.targetFormat = "<AUTHOR> - <TITLE>";
        settings.extension = ".fb2";
        plain =
            test::FileBytes(BookWith("<p>&lt;script&gt;alert(1)&lt;/script&gt; Кратко.</p>", true));
        test::Fb2Book packedBook = BookWith("<p>Пакетирана.</p>", true);
        // The same book is written twice, first plain and then packed, so packedXml is exactly
        // what unpacking the archive has to give back.
        packedXml = test::FileBytes(packedBook);
        packedBook.packing = test::Fb2Packing::SevenZip;
        packed = test::FileBytes(packedBook);
        outside = test::FileBytes(BookWith("<p>Тайна.</p>", false));
        dir.Write("mirror/00001.fb2", plain);
        dir.Write("mirror/00002.fb2.zip", packed);
        dir.Write("outside/secret.fb2", outside);
        fs::create_symlink(dir.path() / "outside/secret.fb2", dir.path() / "mirror/00004.fb2");
        dir.Write("mirror/00005.fb2", test::FileBytes(BookWith("<p>Без корица.</p>", false)));
        index = BuildOpdsIndex(catalogue, settings);
    }
    // Lies beside the mirror folder and not in it, so cached files don't mix with the books.
    std::string CacheFolder() const { return (dir.path() / "cache").string(); }
};

// Compares names exactly, letter case included, and returns the first match. An absent header
// gives an empty string, the same as a header with an empty value.
std::string Header(const serve::HttpResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
        if (n == name)
            return v;
    return {};
}

// Reads the file a response points to. A response without a file gives an empty string, whatever
// its body holds.
std::string BytesOf(const serve::HttpResponse& r) {
    return r.file.empty() ? std::string() : test::FileBytes(r.file);
}

// Four pairs of work and kind, of which two are sent straight from the mirror (the plain book as
// .fb2, the packed one as .fb2.zip) and two have to be made (the plain book zipped, the packed one
// unpacked). That is where the count of 2 at the end comes from; asking again for the tags adds
// nothing to it.
TEST(Downloads, EachKindHoldsTheMirrorsBookByteForByte) {
    Mirror m;
    ASSERT_EQ(m.index.present, (OpdsRows{1, 2, 4, 5}));
    DownloadCache cache(m.CacheFolder());
    struct Case {
        uint32_t row;
        std::string kind, type, book;  // the book the download is or holds
        // Set only where the archive is packed on request. Such an archive has no bytes in the
        // mirror to compare with, so its single entry is compared instead; the other rows compare
        // the whole download.
        bool zipped;
        std::string name;  // the file's name in filename*
    };
    const Case cases[] = {
        {1, ".fb2", "application/x-fictionbook+xml", m.plain, false,
         "Радослава Пенчева - Мостът над мъглата.fb2"},
        {1, ".fb2.zip", "application/fb2+zip", m.plain, true,
         "Радослава Пенчева - Мостът над мъглата.fb2.zip"},
        {2, ".fb2", "application/x-fictionbook+xml", m.packedXml, false,
         "Боян Марков - Зимна приказка.fb2"},
        {2, ".fb2.zip", "application/fb2+zip", m.packed, false,
         "Боян Марков - Зимна приказка.fb2.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + c.kind);
        const serve::HttpResponse r =
            DownloadResponse(m.catalogue, m.index, m.settings, c.row, c.kind, cache);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(Header(r, "Content-Type"), c.type);
        const std::string bytes = BytesOf(r);
        if (c.zipped) {
            // Read back with libzip: the book alone, under the download's name.
            const test::EpubContents zip = test::ReadEpub(bytes);
            ASSERT_EQ(zip.entries.size(), 1u) << zip.problem;
            EXPECT_EQ(zip.entries[0].name, "Радослава Пенчева - Мостът над мъглата.fb2");
            EXPECT_EQ(zip.entries[0].bytes, c.book);
        } else {
            EXPECT_EQ(bytes, c.book);
        }
        const std::string disposition = Header(r, "Content-Disposition");
        // The name follows the two quotes in percent-encoded UTF-8, so the Cyrillic letters reach
        // the client without breaking the header's ASCII.
        EXPECT_NE(disposition.find("filename*=UTF-8''" + UrlEncoded(c.name)), std::string::npos)
            << disposition;
        // The validators come from the mirror's file, and each kind has a tag of its own.
        EXPECT_FALSE(r.etag.empty());
        struct stat info {};
        ASSERT_EQ(::stat((m.dir.path() / "mirror").c_str(), &info), 0);
        EXPECT_GT(r.lastModified, 0);
    }
    // If both kinds shared a tag, a client holding the .fb2 could be told that its copy also
    // stands for the .fb2.zip.
    EXPECT_NE(DownloadResponse(m.catalogue, m.index, m.settings, 1, ".fb2", cache).etag,
              DownloadResponse(m.catalogue, m.index, m.settings, 1, ".fb2.zip", cache).etag);
    // Only the plain book's packing and the packed book's unpacking were made.
    EXPECT_EQ(cache.Makes(), 2u);
}

// Follows Makes() through the test: 1 after eight requests at once for work 1, 2 after work 2 is
// converted, and 3 once the file of work 1 has changed.
TEST(Downloads, AnEpubIsConvertedOnceForManyRequestsAndAgainWhenTheBookChanges) {
    Mirror m;
    DownloadCache cache(m.CacheFolder());
    // Sized before the threads start, so each thread writes to an element of its own and no lock
    // is needed. Growing the vector meanwhile would move the elements under them.
    std::vector<serve::HttpResponse> answers(8);
    {
        std::vector<std::thread> threads;
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        for (size_t i = 0; i < answers.size(); ++i)
            threads.emplace_back([&, i] {
                answers[i] = DownloadResponse(m.catalogue, m.index, m.settings, 1, ".epub", cache);
            });
        for (std::thread& t : threads)
            t.join();
    }
    // The requests that did not make the file share the one that did; the loop below checks that
    // all eight point to the same path.
    EXPECT_EQ(cache.Makes(), 1u);
    for (const serve::HttpResponse& r : answers) {
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.file, answers[0].file);
        EXPECT_EQ(Header(r, "Content-Type"), "application/epub+zip");
    }
    // Read now, while the first EPUB is known to be there, for the comparison after the book has
    // changed.
    const std::string first = BytesOf(answers[0]);
    // The packed book converts as well.
    const serve::HttpResponse fromPacked =
        DownloadResponse(m.catalogue, m.index, m.settings, 2, ".epub", cache);
    ASSERT_EQ(fromPacked.status, 200) << fromPacked.body;
    // A missing EPUBCheck fails the test instead of skipping it, but ADD_FAILURE does not return,
    // so the checks below still run.
    if (const std::string why = test::EpubcheckUnavailable(); !why.empty()) {
        ADD_FAILURE() << why;
    } else {
        for (const test::EpubcheckReport& report :
             test::RunEpubcheck({answers[0].file, fromPacked.file}))
            EXPECT_TRUE(report.Clean()) << report.Describe();
    }

    // Another book at the same name, a second later: converted again.
    m.dir.Write("mirror/00001.fb2", test::FileBytes(BookWith("<p>Нова анотация.</p>", false)));
    const fs::path book = m.dir.path() / "mirror/00001.fb2";
    // The time is moved on by two seconds because both versions may be written within the same
    // second, where a comparison of whole seconds would see no change.
    fs::last_write_time(book, fs::last_write_time(book) + std::chrono::seconds(2));
    const serve::HttpResponse again =
        DownloadResponse(m.catalogue, m.index, m.settings, 1, ".epub", cache);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(cache.Makes(), 3u);
    EXPECT_NE(again.file, answers[0].file);
    EXPECT_NE(BytesOf(again), first);
    EXPECT_NE(again.etag, answers[0].etag);
}

// Goes through BookRoute, which takes the raw path, to check that a refusal carries neither a file
// nor any text of the book outside the mirror.
TEST(Downloads, ARequestNamingNoPresentWorkOrAnotherPlaceGetsNoFile) {
    Mirror m;
    DownloadCache cache(m.CacheFolder());
    struct Case {
        std::string path;
        int status;
    };
    // A single name that leads to nothing gets 404; a path with a further slash, "..", a zero byte
    // or no name at all gets 400. The row with the zero byte gives its length because a plain
    // literal would end at that byte: 16 characters, the zero, the 4 of ".txt" and the literal's
    // closing zero make 22.
    const Case cases[] = {
        {"/opds/book/4.fb2", 404},  // a link out of the mirror
        {"/opds/book/4.epub", 404},
        {"/opds/cover/4", 404},
        {"/opds/book/3.fb2", 404},    // no file
        {"/opds/book/99.fb2", 404},   // no such work
        {"/opds/book/abc.fb2", 404},  // not a number
        {"/opds/book/1.exe", 404},
        {"/opds/book/.fb2", 404},
        {"/opds/cover/5", 404},  // no cover
        {"/opds/book/../../outside/secret.fb2", 400},
        {"/opds/book/..%2f..%2foutside%2fsecret.fb2", 400},
        {"/opds/book/1%2efb2", 404},
        {"/opds/book//etc/passwd", 400},
        {"/opds/book/1.fb2/x", 400},
        {std::string("/opds/book/1.fb2\0.txt", 22), 400},
        {"/opds/book/", 400},
        {"/opds/thumb/..", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // An empty optional means the path is no book route at all and some other handler may take
        // it, as with /opds/new below. A refusal is still an answer, so it must hold a value.
        const std::optional<serve::HttpResponse> r =
            BookRoute(m.catalogue, m.index, m.settings, c.path, cache);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_TRUE(r->file.empty());
        // This word stands only in the annotation of the book outside the mirror, so finding it
        // would show that the link had been followed.
        EXPECT_EQ(r->body.find("Тайна"), std::string::npos);
    }
    EXPECT_FALSE(BookRoute(m.catalogue, m.index, m.settings, "/opds/new", cache));
    // What is there is found by its id, the kind told by its ending.
    const auto book = BookRoute(m.catalogue, m.index, m.settings, "/opds/book/2.FB2.zip", cache);
    ASSERT_TRUE(book);
    EXPECT_EQ(book->status, 200);
    EXPECT_EQ(BytesOf(*book), m.packed);
    // Nothing of the mirror's was made or left in the cache by the refused ones.
    EXPECT_EQ(cache.Makes(), 1u);  // the cover of 5, looked for in vain
}

TEST(Downloads, ContentDispositionGivesAnAsciiNameAndTheUtf8One) {
    Catalogue catalogue;
    // The table has no entry for ъ, so that letter falls back to a single "_" in the ASCII name
    // although it takes two bytes in UTF-8.
    catalogue.transliterate = {{"Ж", "Zh"}, {"а", "a"}, {"б", "b"}};
    struct Case {
        std::string name, ascii, encoded;
    };
    // Slash, backslash, CR and LF become "_" in both names, so neither can hold a path or split
    // the header line. A quote or a percent sign becomes "_" only in the ASCII name and is
    // percent-encoded in the other; the semicolon stays as it is inside the quotes and turns into
    // %3B outside them.
    const Case cases[] = {
        {"Жаба.fb2", "Zhaba.fb2", "%D0%96%D0%B0%D0%B1%D0%B0.fb2"},
        {"\"Жаба\" \\ ъ.epub", "_Zhaba_ _ _.epub",
         "%22%D0%96%D0%B0%D0%B1%D0%B0%22%20_%20%D1%8A.epub"},
        {"a\r\nb%41;c.fb2", "a__b_41;c.fb2", "a__b%2541%3Bc.fb2"},
        {"x/y.fb2", "x_y.fb2", "x_y.fb2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ContentDisposition(catalogue, c.name),
                  "attachment; filename=\"" + c.ascii + "\"; filename*=UTF-8''" + c.encoded);
    }
}

// Files of 1000 bytes go into a cache bounded at 3000, so three fit and each later one pushes out
// the oldest. The foreign files hold 5000 bytes each, more than the whole bound, yet they are
// neither counted nor removed.
TEST(DownloadCache, StaysWithinItsBoundAndRemovesOnlyItsOwnFiles) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "cache";
    fs::create_directories(folder / "sub");
    // Each name misses the cache's own pattern in one way: no hex name, a wrong ending, capital
    // hex digits, or a fitting name in a subfolder.
    const std::string foreign[] = {"notes.txt", "0123456789abcdef.txt", "0123456789ABCDEF.epub",
                                   "sub/0123456789abcdef.epub"};
    for (const std::string& name : foreign)
        dir.Write("cache/" + name, std::string(5000, 'f'));
    // A leftover under the cache's temporary naming. Constructing the cache clears it, before
    // anything is asked for.
    const std::string stale = ".pavrenta.999999999.1.0123456789abcdef.tmp";
    dir.Write("cache/" + stale, "half made");

    DownloadCache cache(folder.string(), 3000);
    EXPECT_FALSE(fs::exists(folder / stale));
    std::vector<std::string> paths;
    // Each file is dated back 10 - i hours, the first by ten and the last by five. All are made
    // within moments, so without this their ages could be too close to tell which is the oldest.
    for (int i = 0; i < 6; ++i) {
        const DownloadCache::Made made =
            cache.Get("key " + std::to_string(i), "epub", [&](const std::string& path) {
                // The "x" makes fopen fail on a file that already exists, so the maker has to be
                // handed a path not yet in use. It reports success by returning an empty string;
                // any other text becomes the problem.
                std::FILE* f = std::fopen(path.c_str(), "wbx");
                std::fputs(std::string(1000, static_cast<char>('a' + i)).c_str(), f);
                std::fclose(f);
                return std::string();
            });
        ASSERT_EQ(made.problem, "");
        EXPECT_TRUE(IsDownloadCacheName(fs::path(made.path).filename().string()));
        paths.push_back(made.path);
        EXPECT_LE(cache.Bytes(), 3000u);
        // The file just made is kept even alone over the bound.
        EXPECT_TRUE(fs::exists(made.path));
        // Give the next one a later time than this one.
        fs::last_write_time(made.path,
                            fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
    }
    // The oldest went first, the three newest are there.
    EXPECT_FALSE(fs::exists(paths[0]));
    EXPECT_TRUE(fs::exists(paths[5]) && fs::exists(paths[4]) && fs::exists(paths[3]));
    for (const std::string& name : foreign)
        EXPECT_EQ(dir.Read("cache/" + name), std::string(5000, 'f')) << name;
    // A maker that fails leaves nothing, and the next asking tries again.
    size_t tries = 0;
    for (int i = 0; i < 2; ++i) {
        // This maker creates its file before it fails, so the count of files below also shows that
        // the half-made one was taken away.
        const DownloadCache::Made made = cache.Get("broken", "epub", [&](const std::string& path) {
            ++tries;
            std::FILE* f = std::fopen(path.c_str(), "wbx");
            std::fclose(f);
            return std::string("Файлът не е книга във формат FB2.");
        });
        EXPECT_EQ(made.path, "");
        EXPECT_EQ(made.problem, "Файлът не е книга във формат FB2.");
    }
    EXPECT_EQ(tries, 2u);
    // Looks at the top folder alone: the subfolder is no regular file, and the foreign file inside
    // it is not counted.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder))
        files += e.is_regular_file();
    EXPECT_EQ(files, 3u + 3u);  // three made, three foreign at the top
}

// Eight threads ask twenty times for each of the four present works, 640 calls in all, and four
// readings are allowed. Work 4 is among them, so its empty result is remembered as well.
TEST(BookExtras, EachBookIsReadOnceByManyThreadsAndTheFeedsShowItEscaped) {
    Mirror m;
    DownloadCache cache(m.CacheFolder());
    // The download cache is lent by plain pointer so that covers met while reading are stored in
    // it. It is declared first and therefore outlives this object.
    const std::shared_ptr<BookExtrasCache> extras =
        MakeBookExtrasCache(m.catalogue, m.index, m.settings, &cache);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int k = 0; k < 20; ++k)
                    for (uint32_t row : m.index.present)
                        extras->Get(row);
            });
        for (std::thread& t : threads)
            t.join();
    }
    EXPECT_EQ(extras->Reads(), m.index.present.size());
    const BookExtras one = extras->Get(1);
    // The cache hands out the text already unescaped, so whatever writes it into a feed has to
    // escape it again; the feed check below covers that.
    EXPECT_EQ(one.annotation, "<script>alert(1)</script> Кратко.");
    EXPECT_EQ(one.language, "bg");
    EXPECT_TRUE(one.hasCover);
    EXPECT_EQ(one.coverType, "image/png");
    EXPECT_FALSE(extras->Get(5).hasCover);
    EXPECT_EQ(extras->Get(4).annotation, "");  // the link out of the mirror is never read

    // The cover read on the way is what the cover's request sends, with no second reading.
    const size_t makes = cache.Makes();
    for (const char* path : {"/opds/cover/1", "/opds/thumb/1", "/opds/cover/2"}) {
        const auto cover = BookRoute(m.catalogue, m.index, m.settings, path, cache);
        ASSERT_TRUE(cover);
        EXPECT_EQ(cover->status, 200) << path;
        EXPECT_EQ(BytesOf(*cover), test::kPng1x1) << path;
        EXPECT_EQ(Header(*cover, "Content-Type"), "image/png");
    }
    EXPECT_EQ(cache.Makes(), makes);

    const std::string feed =
        OpdsRespond(m.catalogue, m.index, "/opds/new", "", LookupOf(extras)).body;
    EXPECT_EQ(feed.find("<script>"), std::string::npos);
    EXPECT_NE(
        feed.find("<summary type=\"text\">&lt;script&gt;alert(1)&lt;/script&gt; Кратко.</summary>"),
        std::string::npos);
    const test::XmlDocument doc = test::ParseXml(feed);
    ASSERT_EQ(doc.problem, "");
    // Works 1, 2 and 5 were read and give a language, and of these only 1 and 2 have a cover. Work
    // 4 adds to none of the counts.
    size_t images = 0, thumbnails = 0, languages = 0;
    for (const test::XmlNode* entry : doc.root->Children("entry")) {
        languages += entry->Child("language") != nullptr;
        for (const test::XmlNode* link : entry->Children("link")) {
            images += link->AttributeOr("rel") == "http://opds-spec.org/image";
            thumbnails += link->AttributeOr("rel") == "http://opds-spec.org/image/thumbnail";
        }
    }
    EXPECT_EQ(images, 2u);
    EXPECT_EQ(thumbnails, 2u);
    EXPECT_EQ(languages, 3u);
}

// Each text is a little over 1000 bytes and the budget is 65536, so at most some 65 of the 1000
// rows can stay. The lower limit of half the budget shows that the cache does not empty itself
// each time it fills up. Row 999 is then answered from memory, and row 0 costs reading number
// 1001.
TEST(BookExtras, TheCacheKeepsToItsBudget) {
    size_t reads = 0;
    std::mutex mutex;
    BookExtrasCache cache(
        [&](uint32_t row) {
            std::lock_guard lock(mutex);
            ++reads;
            return BookExtras{std::string(1000, 'a') + std::to_string(row), "bg", false, ""};
        },
        64 << 10);
    for (uint32_t row = 0; row < 1000; ++row)
        EXPECT_EQ(cache.Get(row).annotation.size(), 1000 + std::to_string(row).size());
    EXPECT_LE(cache.Bytes(), size_t{64} << 10);
    EXPECT_GT(cache.Bytes(), size_t{32} << 10);
    // The most recent are still there; the first were let go and are read again.
    cache.Get(999);
    EXPECT_EQ(reads, 1000u);
    cache.Get(0);
    EXPECT_EQ(reads, 1001u);
}

// The server loads its own catalogue from the index file written here, which lists two works, so
// it does not use the one the fixture built. Work 4 is thus unknown to it and gives 404, although
// the link is in the mirror.
TEST(Downloads, TheServerSendsThemWholeOrInPartAndItsFeedsShowTheExtras) {
    Mirror m;
    const std::vector<test::Work> works = {
        {.authors = "Радослава Пенчева", .title = "Мостът над мъглата"},
        {.authors = "Боян Марков", .title = "Зимна приказка"}};
    m.dir.Write(std::string(kIndexFileName), test::IndexBytes(works));
    CatalogueServerOptions options;
    options.programFolder = m.dir.internal();
    options.settings = m.settings;
    options.cacheFolder = m.dir.internal("cache");
    options.http.log = [](const std::string&) {};
    CatalogueServer server;
    std::string error;
    ASSERT_TRUE(server.Start(options, error)) << error;
    const uint16_t port = server.Port();

    const auto whole = test::Fetch(port, "/opds/book/1.fb2");
    EXPECT_TRUE(whole.head.starts_with("HTTP/1.1 200")) << whole.head;
    EXPECT_EQ(whole.body, m.plain);
    EXPECT_NE(whole.head.find("filename*=UTF-8''"), std::string::npos);
    // Both ends of a range count, so 10-99 is 90 bytes, the same as substr(10, 90).
    const auto part = test::Fetch(port, "/opds/book/2.fb2.zip", "Range: bytes=10-99\r\n");
    EXPECT_TRUE(part.head.starts_with("HTTP/1.1 206")) << part.head;
    EXPECT_EQ(part.body, m.packed.substr(10, 90));
    const auto epub = test::Fetch(port, "/opds/book/2.epub");
    EXPECT_TRUE(epub.head.starts_with("HTTP/1.1 200")) << epub.head;
    // Every zip archive with entries begins with these two letters, and an EPUB is one.
    EXPECT_TRUE(epub.body.starts_with("PK"));
    EXPECT_TRUE(test::Fetch(port, "/opds/book/4.fb2").head.starts_with("HTTP/1.1 404"));

    const auto feed = test::Fetch(port, "/opds/new");
    EXPECT_NE(feed.body.find("&lt;script&gt;alert(1)&lt;/script&gt; Кратко."), std::string::npos);
    EXPECT_NE(feed.body.find("/opds/thumb/1"), std::string::npos);
    const auto cover = test::Fetch(port, "/opds/cover/1");
    EXPECT_TRUE(cover.head.starts_with("HTTP/1.1 200")) << cover.head;
    EXPECT_EQ(cover.body, test::kPng1x1);
    server.Stop();
    // The server wrote its cache and nothing else into the mirror.
    EXPECT_TRUE(fs::exists(m.dir.path() / "cache/epub"));
    size_t mirrorFiles = 0;
    for (const auto& e : fs::directory_iterator(m.dir.path() / "mirror"))
        mirrorFiles += e.exists() || e.is_symlink();
    EXPECT_EQ(mirrorFiles, 4u);
}

}  // namespace
}  // namespace pf
