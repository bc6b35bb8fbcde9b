#include "book/book_info.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/cp1251.h"
#include "book/book_libraries.h"
#include "platform/packer.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

// A small picture's bytes, and the same in base64 folded over lines as books carry it.
const std::string kCoverBytes("\x89PNG\r\n\x1a\n\x00\x01\x02\xfe\xff", 13);
const char* kCoverBase64 = "iVBORw0K\n  GgoAAQL+\n/w==";

std::string Book(std::string_view encoding, std::string_view titleInfo, std::string_view rest) {
    return std::string("<?xml version=\"1.0\" encoding=\"") + std::string(encoding) +
           "\"?>\n<FictionBook xmlns=\"http://fb2.example/2.0\" "
           "xmlns:l=\"http://www.w3.org/1999/xlink\">\n<description><title-info>" +
           std::string(titleInfo) + "</title-info></description>\n" + std::string(rest) +
           "</FictionBook>\n";
}

const std::string kFull = Book("utf-8",
                               "<genre>sf_space</genre><genre> humor </genre>"
                               "<book-title>Мостът над мъглата</book-title>"
                               "<annotation><p>Първи   ред,\n  още от него.</p>"
                               "<p><emphasis>Втори</emphasis> ред.</p></annotation>"
                               "<coverpage><image l:href=\"#cover.png\"/></coverpage>",
                               std::string("<body><p>Текст</p></body>"
                                           "<binary id=\"other.png\" content-type=\"image/png\">"
                                           "AAAA</binary>"
                                           "<binary id=\"cover.png\" content-type=\"image/png\">") +
                                   kCoverBase64 + "</binary>");

// Without a cover the reading ends with the description: a broken body is never seen.
const std::string kNoCoverBrokenBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><FictionBook><description><title-info>"
    "<genre>prose</genre><annotation><p>Само това.</p></annotation></title-info>"
    "</description><body><p>без край";

const std::string kBomb =
    "<?xml version=\"1.0\"?><!DOCTYPE FictionBook [<!ENTITY a \"aaaaaaaaaa\">"
    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
    "<FictionBook><description><title-info><annotation><p>&c;</p></annotation></title-info>"
    "</description></FictionBook>";

struct Expected {
    std::vector<std::string> genres;
    std::string annotation;
    std::string cover;
    std::string_view problem;  // a prefix of the problem; empty: none
};

void Check(const BookInfo& info, const Expected& want) {
    EXPECT_EQ(info.genres, want.genres);
    EXPECT_EQ(info.annotation, want.annotation);
    EXPECT_EQ(info.cover, want.cover);
    if (want.problem.empty())
        EXPECT_EQ(info.problem, "");
    else
        EXPECT_EQ(info.problem.substr(0, want.problem.size()), want.problem) << info.problem;
}

// Packs name inside dir with the real 7-Zip as the program's packing does.
std::string Pack(const test::TempDir& dir, const std::string& name) {
    const auto packer = FindPacker(dir.internal());
    if (!packer)
        return {};
    auto child =
        StartProcess(*packer, {"a", "-tzip", "-bd", (dir.path() / (name + ".zip")).string(),
                               (dir.path() / name).string()});
    if (!child)
        return {};
    while (!child->WaitFor(std::chrono::milliseconds(100))) {
    }
    return dir.Read(name + ".zip");
}

TEST(BookInfo, ReadsPlainAndPackedBooksAlike) {
    struct Case {
        const char* name;
        std::string bytes;
        Expected want;
        BookLimits limits = {};
    };
    BookLimits smallCover;
    smallCover.maxCoverBytes = 6;
    const std::string cp1251Book =
        cp1251::Encode(Book("windows-1251", "<annotation><p>Зимна приказка</p></annotation>", ""));
    const Case cases[] = {
        {"full",
         kFull,
         {{"sf_space", "humor"}, "Първи ред, още от него.\nВтори ред.", kCoverBytes, ""}},
        {"no cover, broken body", kNoCoverBrokenBody, {{"prose"}, "Само това.", "", ""}},
        {"windows-1251", cp1251Book, {{}, "Зимна приказка", "", ""}},
        {"cover over the limit",
         kFull,
         {{"sf_space", "humor"}, "Първи ред, още от него.\nВтори ред.", "", kBookCoverTooLarge},
         smallCover},
        {"broken description",
         "<?xml version=\"1.0\"?><FictionBook><description><title-info><genre>a</title-info>",
         {{}, "", "", kBookBrokenXml}},
        {"entity bomb", kBomb, {{}, "", "", kBookEntities}},
        {"unknown encoding",
         Book("koi8-r", "<genre>a</genre>", ""),
         {{}, "", "", kBookBadEncoding}},
        {"declared utf-8, written in windows-1251",
         cp1251::Encode(Book("utf-8", "<annotation><p>Зима</p></annotation>", "")),
         {{}, "", "", kBookBrokenXml}},
        {"not xml at all", "just some words", {{}, "", "", kBookBrokenXml}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        dir.Write("book.fb2", c.bytes);
        {
            SCOPED_TRACE("plain");
            const BookInfo info = ReadBookInfo(dir.internal("book.fb2"), c.limits);
            Check(info, c.want);
            EXPECT_EQ(info.fileSize, c.bytes.size());
        }
        const std::string packed = Pack(dir, "book.fb2");
        ASSERT_FALSE(packed.empty()) << "7-Zip is needed to pack the book";
        SCOPED_TRACE("packed");
        const BookInfo info = ReadBookInfo(dir.internal("book.fb2.zip"), c.limits);
        Check(info, c.want);
        EXPECT_EQ(info.fileSize, packed.size());
    }
}

TEST(BookInfo, BoundsWhatAHostileFileCanCost) {
    // A packed book whose text never ends its description: reading stops at the limit of the
    // unpacked size, however small the archive is.
    std::string endless =
        "<?xml version=\"1.0\"?><FictionBook><description><title-info>"
        "<annotation><p>";
    endless.append(3u << 20, 'z');
    test::TempDir dir;
    dir.Write("endless.fb2", endless);
    const std::string packed = Pack(dir, "endless.fb2");
    ASSERT_FALSE(packed.empty());
    ASSERT_LT(packed.size(), 100u << 10) << "the archive should be small";
    BookLimits limits;
    limits.maxBookBytes = 1u << 20;
    BookInfo info = ReadBookInfo(dir.internal("endless.fb2.zip"), limits);
    EXPECT_EQ(info.problem, kBookTooLarge);
    info = ReadBookInfo(dir.internal("endless.fb2"), limits);
    EXPECT_EQ(info.problem, kBookTooLarge);

    // The annotation itself is held to its limit, cut on a character boundary.
    limits = {};
    limits.maxAnnotationBytes = 1001;
    std::string manyLetters;
    for (int i = 0; i < 2000; ++i)
        manyLetters += "ж";
    const std::string cyrillic =
        Book("utf-8", "<annotation><p>" + manyLetters + "</p></annotation>", "");
    info = ReadBookInfoFromBytes(cyrillic, limits);
    EXPECT_EQ(info.problem, "");
    EXPECT_EQ(info.annotation.size(), 1000u);

    // The file on disk over its limit is not read at all.
    limits = {};
    limits.maxFileBytes = 100;
    info = ReadBookInfo(dir.internal("endless.fb2"), limits);
    EXPECT_EQ(info.problem, kBookTooLarge);
    EXPECT_EQ(info.fileSize, endless.size());
}

TEST(BookInfo, ArchivesWithoutABookAndMissingFiles) {
    test::TempDir dir;
    dir.Write("notes.txt", "nothing to see");
    const std::string packed = Pack(dir, "notes.txt");
    ASSERT_FALSE(packed.empty());
    struct Case {
        const char* name;
        std::string bytes;
        std::string_view problem;
    };
    const Case cases[] = {
        {"no fb2 inside", packed, kBookBrokenZip},
        {"cut short", packed.substr(0, packed.size() / 2), kBookBrokenZip},
        {"only the signature", std::string("PK\x03\x04", 4), kBookBrokenZip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadBookInfoFromBytes(c.bytes).problem, c.problem);
    }
    EXPECT_EQ(ReadBookInfo(dir.internal("missing.fb2")).problem, kBookNotFound);
}

// The XML and zip libraries are opened at the first read: one that is missing, or that lacks a
// function the reader calls, is a message that names it, never a crash.
TEST(BookLibraries, AMissingOrWrongLibraryIsAClearMessage) {
    struct Case {
        const char* name;
        std::string problem;
        std::string_view names;
    };
    ExpatLibrary xml;
    ZipLibrary zip;
    const Case cases[] = {
        {"no such XML library", OpenExpat("libpavrenta-no-such-xml.so.1", xml),
         "libpavrenta-no-such-xml.so.1"},
        {"no such zip library", OpenZip("libpavrenta-no-such-zip.so.4", zip),
         "libpavrenta-no-such-zip.so.4"},
        {"not an XML library", OpenExpat("libc.so.6", xml), "XML_ParserCreate"},
        {"not a zip library", OpenZip("libc.so.6", zip), "zip_error_init"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.problem.starts_with(kBookLibraryMissing)) << c.problem;
        EXPECT_NE(c.problem.find(c.names), std::string::npos) << c.problem;
    }
    // A failed open binds nothing.
    EXPECT_EQ(xml.parserCreate, nullptr);
    EXPECT_EQ(zip.errorInit, nullptr);
    EXPECT_EQ(LoadedExpat().problem, "");
    EXPECT_EQ(LoadedZip().problem, "");
}

}  // namespace
}  // namespace pf
