/*
 * Checks the list of results as the user handles it: opened from the selected works, sorted by a
 * click, and turned into lines of text. Opening fills a list for each sort option in work-number
 * order, and SortBy then orders the chosen one and makes it the shown one, leaving the others as
 * they were. More works than the limit bring a warning and a cut list, though a sort still takes
 * in the whole selection. FillList expands the stored template over the shown order, so a new
 * template takes effect without reopening the list.
 */
#include "results/result_list.h"

#include <gtest/gtest.h>

#include "base/cp1251.h"
#include "config/ini.h"
#include "naming/templates.h"
#include "results/works.h"

namespace pf {
namespace {

using test::RowsOf;

using test::MakeCatalogue;
using test::RecordingSink;
using test::TempDir;
using test::Work;

TEST(OpenResultList, HoldsAtMostTheFirstTenThousandSelectedWorks) {
    struct Case {
        const char* name;
        size_t works;
        // Row numbers and counts differ once the step is above 1. With 20002 works and step 2 the
        // rows 2, 4 ... 20002 are selected, 10001 in all; the first 10000 of them end at row
        // 20000, and row 20002 is the one left out.
        size_t step;  // every step-th row is selected
        size_t expectedCount;
        size_t expectedLastRow;
        bool warned;
    } cases[] = {
        {"exactly 10000", 10000, 1, 10000, 10000, false},
        {"10001", 10001, 1, 10000, 10000, true},
        {"10001 spread over the table", 20002, 2, 10000, 20000, true},
        {"none", 5, 10, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<size_t> selected;
        for (size_t row = c.step; row <= c.works; row += c.step)
            selected.push_back(row);
        if (selected.empty())
            selected.push_back(0);  // a run that matched nothing
        Catalogue catalogue = MakeCatalogue(dir, std::vector<Work>(c.works), selected);
        RecordingSink sink;
        const ResultList list = OpenResultList(catalogue, ",", sink);

        EXPECT_EQ(list.Count(), c.expectedCount);
        // Each option's list is filled on opening, before any sort has been asked for.
        for (size_t option = 0; option < kSortOptionCount; ++option)
            EXPECT_EQ(list.List(static_cast<SortOption>(option)).size(), c.expectedCount);
        if (c.expectedCount > 0) {
            EXPECT_EQ(list.RowAt(0), c.step);
            EXPECT_EQ(list.RowAt(c.expectedCount - 1), c.expectedLastRow);
        }
        // The position just past the last line gives no row instead of failing; for an empty list
        // that is position 0.
        EXPECT_EQ(list.RowAt(c.expectedCount), std::nullopt);
        const std::vector<UserMessage> expected =
            c.warned ? std::vector<UserMessage>{{"Филтрирането даде повече от 10000 резултата.\r\n"
                                                 "Списъкът е ограничен до 10000 заглавия.\r\n"
                                                 "Сортирането подрежда всички резултати и "
                                                 "показва първите 10000 от тях.",
                                                 "Филтър", MessageIcon::Exclamation}}
                     : std::vector<UserMessage>{};
        EXPECT_EQ(sink.told, expected);
    }
}

TEST(ResultList, EachListKeepsItsOwnOrderBetweenClicks) {
    TempDir dir;
    Catalogue catalogue = MakeCatalogue(dir, {
                                                 {.authors = "Янков", .title = "Б", .year = "1900"},
                                                 {.authors = "Вълев", .title = "В"},
                                                 {.authors = "Бонев", .title = "А", .year = "1875"},
                                                 {.authors = "Алеко", .title = "В", .year = "1900"},
                                             });
    RecordingSink sink;
    ResultList list = OpenResultList(catalogue, ".", sink);
    // No option is marked until the first click, although a list is already shown.
    EXPECT_EQ(list.Checked(), std::nullopt);
    EXPECT_EQ(RowsOf(list.Shown()), (std::vector<size_t>{1, 2, 3, 4}));  // work-number order

    list.SortBy(ByTitle);
    // The titles are А in row 3, Б in row 1 and В in rows 2 and 4. The two equal ones stay in
    // work-number order.
    const std::vector<size_t> byTitle = {3, 1, 2, 4};
    EXPECT_EQ(RowsOf(list.Shown()), byTitle);
    EXPECT_EQ(list.RowAt(0), 3u);

    list.SortBy(ByYear);
    // Larger years come first: 1900 in rows 1 and 4, then 1875 in row 3. Row 2 has no year, counts
    // as 0 and goes last.
    EXPECT_EQ(RowsOf(list.Shown()), (std::vector<size_t>{1, 4, 3, 2}));
    EXPECT_EQ(RowsOf(list.List(ByTitle)), byTitle);
    // The author list has not been clicked, so it is still in work-number order; sorted, it would
    // begin with row 4, "Алеко".
    EXPECT_EQ(RowsOf(list.List(ByAuthor)), (std::vector<size_t>{1, 2, 3, 4}));

    list.SortBy(ByTitle);
    EXPECT_EQ(RowsOf(list.Shown()), byTitle);
    EXPECT_EQ(list.Checked(), ByTitle);
}

// Over the limit a click sorts the whole selection: the first by the key may lie past the first
// 10000 by number, and each list still keeps its order between clicks.
TEST(ResultList, OverTheLimitASortOrdersTheWholeSelection) {
    TempDir dir;
    std::vector<Work> works(ResultLimit + 2, Work{.authors = "Янко Янков", .year = "1950"});
    // The index ResultLimit is row ResultLimit + 1, the first row the opened list leaves out. The
    // two works placed past the limit are the only ones that differ from the rest, so each of them
    // can show up only if the sort looks beyond the rows listed so far.
    works[ResultLimit] = {.authors = "Алеко Алеков", .title = "Последно", .year = "1900"};
    works[ResultLimit + 1] = {.authors = "Яна Янева", .year = "2020"};
    Catalogue catalogue = MakeCatalogue(dir, works);
    RecordingSink sink;
    ResultList list = OpenResultList(catalogue, ".", sink);
    ASSERT_TRUE(list.OverLimit());
    EXPECT_EQ(list.Count(), ResultLimit);
    EXPECT_EQ(list.RowAt(ResultLimit - 1), ResultLimit);  // by number: the last two not shown

    struct Case {
        SortOption option;
        // By title, "Последно" is the only one that is not empty, so it sorts last and falls
        // outside the limit. By year, 2020 leads and is followed by the first of the many works of
        // 1950.
        size_t first, second;
    } cases[] = {
        {ByAuthor, ResultLimit + 1, ResultLimit + 2},  // "Алеко", "Яна", then "Янко"s
        {ByTitle, 1, 2},                               // empty titles first, by number
        {ByYear, ResultLimit + 2, 1},                  // larger first
        {ByAuthor, ResultLimit + 1, ResultLimit + 2},  // a second click gives the same
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kSortCaptions[c.option]);
        list.SortBy(c.option);
        EXPECT_EQ(list.Count(), ResultLimit);
        EXPECT_EQ(list.RowAt(0), c.first);
        EXPECT_EQ(list.RowAt(1), c.second);
        // The first entry must carry the key of its own row, not one left over from the row that
        // was shown there before.
        EXPECT_EQ(list.Shown().front().key, SortKeyOf(catalogue.works, c.first, c.option, "."));
    }
    // The click on the author that came last must not have touched the year list, which still
    // starts with the work of 2020.
    EXPECT_EQ(list.List(ByYear).front().row, ResultLimit + 2);
}

TEST(FillList, ExpandsTheStoredListTemplateInTheShownOrder) {
    struct Case {
        const char* name;
        const char* storedIni;  // "" for no file
        // By title "Заглавие" comes before "Стихове", so work 2 gives the first line. Empty fields
        // leave the template's own signs in place, as in "( / )". A template without tags still
        // gives one line for each work.
        std::vector<std::string> expected;
    } cases[] = {
        {"default template",
         "",
         {"2. Име Фамилия - Заглавие ( / )", "1. Пейо Янков - Стихове ( / 1907)"}},
        {"stored template",
         "[Settings]\r\nLogFormat=<ID>: <TITLE>\r\n",
         {"2: Заглавие", "1: Стихове"}},
        {"template without tags", "[Settings]\r\nLogFormat=ред\r\n", {"ред", "ред"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The template holds Cyrillic text, so the ini is stored in cp1251, the encoding it is
        // read in.
        if (*c.storedIni)
            dir.Write(std::string(kUserIniName), cp1251::Encode(c.storedIni));
        Catalogue catalogue =
            MakeCatalogue(dir, {{.authors = "Пейо Янков", .title = "Стихове", .year = "1907"},
                                {.authors = "Име Фамилия", .title = "Заглавие"}});
        RecordingSink sink;
        ResultList list = OpenResultList(catalogue, ".", sink);
        list.SortBy(ByTitle);
        EXPECT_EQ(FillList(list, catalogue, Settings{}), c.expected);
    }
}

TEST(ApplyListTemplateAnswer, AnEmptyAnswerChangesNothing) {
    TempDir dir;
    const std::string ini = dir.internal(kUserIniName);
    Catalogue catalogue = MakeCatalogue(dir, {{.authors = "Име Фамилия", .title = "Заглавие"}});
    RecordingSink sink;
    const ResultList list = OpenResultList(catalogue, ".", sink);

    auto changed = ApplyListTemplateAnswer(ini, "");
    ASSERT_TRUE(changed.ok());
    // The value tells whether anything was stored, and an empty answer is no error. It must not
    // create the ini file either, so the default template still applies.
    EXPECT_FALSE(*changed);
    EXPECT_FALSE(dir.Exists(kUserIniName));
    EXPECT_EQ(StoredListTemplate(ini), ListTemplate);

    changed = ApplyListTemplateAnswer(ini, "<TITLE> от <AUTHOR>");
    ASSERT_TRUE(changed.ok());
    EXPECT_TRUE(*changed);
    EXPECT_EQ(INIRead(ini, "Settings", "LogFormat", ""), "<TITLE> от <AUTHOR>");
    // The list was opened before the template changed. The new one shows up all the same, because
    // FillList reads the stored template each time it is called.
    EXPECT_EQ(FillList(list, catalogue, Settings{}),
              std::vector<std::string>{"Заглавие от Име Фамилия"});
}

}  // namespace
}  // namespace pf
