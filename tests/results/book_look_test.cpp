/*
 * Checks which file LookInsideBook finds for a work under the source folder and what it reports
 * about that file. A catalogue of three works and one Settings value are built once and then
 * changed step by step: first a plain book, a packed one and a missing one, then another
 * extension, then a web address as the source. The later steps depend on the files and settings
 * the earlier ones leave behind.
 */
#include "results/book_look.h"

#include <gtest/gtest.h>

#include "results/works.h"

namespace pf {
namespace {

const std::string kBook =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><FictionBook><description><title-info>"
    "<genre>prose</genre><annotation><p>Кратко.</p></annotation></title-info></description>"
    "</FictionBook>";

TEST(BookLook, FindsTheFileACopyWouldTakePlainOrPacked) {
    test::TempDir dir;
    Catalogue catalogue = test::MakeCatalogue(dir, {{.authors = "Ива Стоева", .title = "Първа"},
                                                    {.authors = "Ива Стоева", .title = "Втора"},
                                                    {.authors = "Ива Стоева", .title = "Трета"}});
    dir.Write("mirror/00001.fb2", kBook);
    // The bytes start like a zip but hold no archive, so row 2 must give the packed file's path
    // and still report kBookBrokenZip: finding a file and opening it are checked apart.
    dir.Write("mirror/00002.fb2.zip", "PK\x03\x04 not really an archive");
    Settings settings;
    settings.dirSource = dir.internal("mirror");
    settings.sourceFormat = "<ID5>";
    settings.extension = ".fb2";

    struct Case {
        size_t row;
        std::string path;  // empty: none found
        std::string_view problem;
    };
    const Case cases[] = {
        {1, dir.internal("mirror\\00001.fb2"), ""},
        {2, dir.internal("mirror\\00002.fb2.zip"), kBookBrokenZip},
        {3, "", kBookNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const BookLook look = LookInsideBook(catalogue, settings, c.row);
        EXPECT_EQ(look.path, c.path);
        EXPECT_EQ(look.info.problem, c.problem);
    }
    EXPECT_EQ(LookInsideBook(catalogue, settings, 1).info.annotation, "Кратко.");

    // Another extension is looked for as it is, never packed.
    settings.extension = ".txt";
    dir.Write("mirror/00003.txt.zip", "PK");
    EXPECT_EQ(LookInsideBook(catalogue, settings, 3).info.problem, kBookNotFound);

    settings.dirSource = "http://library.example";
    EXPECT_EQ(LookInsideBook(catalogue, settings, 1).info.problem, kBookOnServer);
}

}  // namespace
}  // namespace pf
