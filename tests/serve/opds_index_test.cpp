/*
 * Checks the index behind the feeds at two levels: OpdsGroups alone, which gathers rows under
 * names and finds them again, and BuildOpdsIndex over six small works with files in a temporary
 * mirror. Groups are filled with Add, closed with Finish and only then read, while the whole index
 * comes from one call made once the files exist.
 */
#include "serve/opds_index.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "results/works.h"

namespace pf {
namespace {

using Rows = std::vector<uint32_t>;

Rows RowsOf(std::span<const uint32_t> rows) {
    // std::span has no comparison of its own, so the rows are copied into a vector.
    return {rows.begin(), rows.end()};
}

std::vector<std::pair<std::string, Rows>> All(const OpdsGroups& groups) {
    // Keeps the order of iteration, so comparing the result also checks the sorting.
    std::vector<std::pair<std::string, Rows>> all;
    for (const auto& [name, rows] : groups)
        all.emplace_back(std::string(name), RowsOf(rows));
    return all;
}

TEST(OpdsGroups, GroupsInByteOrderEachWithItsRowsAsTheyCame) {
    OpdsGroups groups;
    const std::pair<std::string_view, uint32_t> added[] = {
        {"Ива", 1},  {"Боян", 1}, {"Ива Стоева", 2}, {"Ива", 3},
        {"anna", 4}, {"Anna", 5}, {"Боян", 6},       {"Ива", 7},
    };
    for (const auto& [name, row] : added)
        groups.Add(name, row);
    groups.Finish();
    // The UTF-8 bytes decide: "A" is 0x41, "a" 0x61, Cyrillic starts at 0xD0, and a name that
    // begins another comes before it.
    const std::vector<std::pair<std::string, Rows>> want = {
        {"Anna", {5}}, {"anna", {4}}, {"Боян", {1, 6}}, {"Ива", {1, 3, 7}}, {"Ива Стоева", {2}}};
    EXPECT_EQ(All(groups), want);
    ASSERT_EQ(groups.size(), want.size());
    // A page of a navigation feed starts in the middle.
    EXPECT_EQ(std::next(groups.begin(), 3)->first, "Ива");
    EXPECT_EQ(groups.end() - groups.begin(), 5);

    // The misses fall before the first name, after the last and between neighbours, and include
    // the start of a name and another case: only the exact bytes match.
    const struct {
        std::string_view name;
        Rows rows;  // empty: not found
    } lookups[] = {
        {"Ива", {1, 3, 7}}, {"Ива Стоева", {2}}, {"anna", {4}}, {"Ив", {}}, {"Ива С", {}},
        {"", {}},           {"Яна", {}},         {"ANNA", {}},
    };
    for (const auto& l : lookups) {
        const OpdsGroups::Iterator it = groups.find(l.name);
        if (l.rows.empty()) {
            EXPECT_TRUE(it == groups.end()) << l.name;
            EXPECT_THROW(groups.at(l.name), std::out_of_range) << l.name;
        } else {
            ASSERT_FALSE(it == groups.end()) << l.name;
            EXPECT_EQ(it->first, l.name);
            EXPECT_EQ(RowsOf(it->second), l.rows) << l.name;
            EXPECT_EQ(RowsOf(groups.at(l.name)), l.rows) << l.name;
        }
    }
    OpdsGroups none;
    // Finish with nothing added must still leave groups that can be searched.
    none.Finish();
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none.find("Ива") == none.end());
}

// The letters gather authors the byte order keeps apart ("Anna" and "anna" have "Boyan"
// between them), a work of two authors of a letter counts once under it, a series goes by
// number, the newest go by date, and a work without a file is nowhere.
TEST(OpdsIndexTest, LettersSeriesAndCountsOverThePresentWorks) {
    test::TempDir dir;
    // Work 5 alone has no file; its series number 0 would put it first in the series if it were
    // let in.
    const std::vector<test::Work> works = {
        {.authors = "Anna Vale", .series = "Нощ", .seriesNumber = "3", .added = "03.01.2006"},
        {.authors = "Boyan Vale|anna vale",
         .series = "Нощ",
         .seriesNumber = "1",
         .added = "2006-02-16"},
        {.authors = "Anna Vale|anna vale", .series = "Нощ", .seriesNumber = "2"},
        {.authors = "ива стоева", .series = "Нощ", .seriesNumber = "1", .added = "2006-01-03"},
        {.authors = "Zed Absent", .series = "Нощ", .seriesNumber = "0", .inSource = false},
        {.authors = "Ива Стоева|Боян Марков", .added = "2007-01-01"},
    };
    Catalogue catalogue = test::MakeCatalogue(dir, works);
    Settings settings;
    settings.dirSource = dir.internal("mirror");
    settings.sourceFormat = "<ID5>";
    settings.extension = ".fb2";
    for (size_t row = 1; row <= works.size(); ++row) {
        char name[32];
        std::snprintf(name, sizeof name, "mirror/%05zu.fb2", row);
        if (works[row - 1].inSource)
            dir.Write(name, "<FictionBook/>");
    }
    const OpdsIndex index = BuildOpdsIndex(catalogue, settings);

    EXPECT_EQ(index.present, (Rows{1, 2, 3, 4, 6}));
    // Criteria that select everything give the present works without a copy of them.
    EXPECT_EQ(RowsOf(index.Current()), index.present);
    EXPECT_EQ(index.authoredWorks, 5u);
    EXPECT_EQ(index.seriesWorks, 4u);
    // The numbers run 1, 1, 2, 3; works 2 and 4 tie and stay in work order.
    EXPECT_EQ(RowsOf(index.series.at("Нощ")), (Rows{2, 4, 3, 1}));
    // Either way of writing a date, the same day kept in work order, no date last.
    EXPECT_EQ(index.newest, (Rows{6, 2, 1, 4, 3}));
    EXPECT_TRUE(index.authors.find("Zed Absent") == index.authors.end());

    // The two authors under A have works 1, 3 and 2, 3: four rows but three works. Letters go in
    // byte order too, Latin B before Cyrillic Б.
    const struct {
        std::string letter;
        std::vector<std::string> authors;
        size_t works;
    } want[] = {
        {"A", {"Anna Vale", "anna vale"}, 3},
        {"B", {"Boyan Vale"}, 1},
        {"Б", {"Боян Марков"}, 1},
        {"И", {"Ива Стоева", "ива стоева"}, 2},
    };
    ASSERT_EQ(index.authorLetters.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        // Held by reference because FindLetter returns a pointer into authorLetters, and the
        // addresses are compared below; a copy would never match.
        const OpdsLetter& letter = index.authorLetters[i];
        EXPECT_EQ(letter.letter, want[i].letter);
        EXPECT_EQ(letter.works, want[i].works) << letter.letter;
        std::vector<std::string> authors;
        for (const auto& [name, rows] : index.AuthorsOf(letter))
            authors.emplace_back(name);
        EXPECT_EQ(authors, want[i].authors) << letter.letter;
        EXPECT_EQ(index.FindLetter(want[i].letter), &letter);
    }
    EXPECT_EQ(index.FindLetter("Z"), nullptr);
    // Letters are stored as capitals and looked up exactly, so the small one is not found.
    EXPECT_EQ(index.FindLetter("a"), nullptr);
    EXPECT_EQ(RowsOf(index.authors.at("anna vale")), (Rows{2, 3}));
}

}  // namespace
}  // namespace pf
