/*
 * Checks RunFilter, which selects the works of a catalogue that meet the criteria, and
 * CountMatches, which tells how many a run would select. A small fixture is written as an index
 * file, loaded through LoadIndex and filtered; the tests then read back the match count of a row,
 * the number of active criteria and the total. A run changes the catalogue and may change the
 * criteria, so a count is compared with a run on a fresh or copied catalogue, or is taken first.
 * Large generated catalogues are split into eight parts and compared with one part or with a
 * row-by-row reference.
 */
#include "filter/filter_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "base/cp1251.h"
#include "support/criterion_reference.h"
#include "support/temp_dir.h"
#include "support/works.h"

namespace pf {
namespace {

using test::MatchCriterion;
using test::TempDir;

// Spaces around a title or a translator and a date that is none stay as the index has them.
const std::vector<test::Work> kWorks = {
    {.authors = "Айвор Азаров",
     .countries = "us",
     .series = "Фабрика",
     .seriesNumber = "1",
     .title = "Фабриката",
     .year = "1951",
     .translators = "Петър Петров",
     .form = "роман",
     .labels = "Научна фантастика|Космическа опера",
     .votes = "12",
     .rating = "5.5",
     .books = "155|12",
     .added = "2008-03-15",
     .weight = "1000"},
    {.authors = "Айвор Азаров",
     .countries = "us",
     .series = "Фабрика",
     .seriesNumber = "2",
     .title = "Фабрика и пустиня",
     .year = "1952",
     .form = "роман",
     .labels = "Научна фантастика",
     .votes = "3",
     .rating = "4",
     .books = "12|155",
     .added = "2009-01-01",
     .weight = "900"},
    {.authors = "Айвор Азаров|Робърт Силвестров",
     .countries = "us",
     .series = "Фабрика",
     .seriesNumber = "3",
     .title = "Нощта",
     .year = "1990",
     .form = "роман",
     .labels = "Научна фантастика",
     .votes = "0",
     .rating = "0",
     .added = "2010-06-30",
     .weight = "800"},
    {.authors = "Иван Вълев",
     .countries = "bg",
     .title = "Под липите",
     .year = "1894",
     .form = "роман",
     .labels = "Исторически роман",
     .votes = "20",
     .rating = "6",
     .books = "56",
     .added = "2007-12-31",
     .weight = "700"},
    {.authors = "Елин Пеев",
     .countries = "bg",
     .title = "Андрейчо",
     .year = "1903",
     .form = "разказ",
     .labels = "Хумор|Селска проза",
     .weight = "100"},
    {.authors = "Станимир Лесов",
     .countries = "pl",
     .series = "Пилот Пирин",
     .seriesNumber = "1",
     .title = "  Несломимият  ",
     .year = "1959",
     .translators = " Васил Сотиров ",
     .form = "разказ",
     .labels = "Научна фантастика|Хумор",
     .votes = "5",
     .rating = "3.5",
     .books = "20",
     .added = "2012-05-05 10:00:00",
     .weight = "300"},
    {.authors = "Станимир Лесов",
     .countries = "pl",
     .series = "Пилот Пирин",
     .seriesNumber = "2",
     .title = "Анабела",
     .year = "1971",
     .form = "разказ",
     .labels = "Научна фантастика",
     .votes = "1",
     .rating = "2",
     .books = "151",
     .added = "не е дата",
     .weight = "50"},
};

// The fixture written as an index file and loaded the way the program loads it.
Catalogue LoadFixture() {
    TempDir dir;
    dir.Write("pavrenta.filter.ttx", test::IndexBytes(kWorks));
    auto works = LoadIndex(dir.internal());
    EXPECT_TRUE(works.ok());
    Catalogue catalogue;
    catalogue.works = std::move(works).value();
    return catalogue;
}

std::vector<size_t> Selected(const Catalogue& catalogue) {
    std::vector<size_t> rows;
    // Works are numbered from 1. The loop also asks about row 0 and the row after the last one, 0
    // and 8 for the fixture, so a selection that leaks past either end shows up as an extra
    // number.
    for (size_t row = 0; row <= catalogue.works.WorkCount() + 1; ++row) {
        if (IsSelected(catalogue, row))
            rows.push_back(row);
    }
    return rows;
}

// Builds the expected text of a finished run. The wording does not change with the number: an
// empty result is reported as 0 in the same sentence, not as an error.
std::string Report(int total) {
    return std::to_string(total) +
           " произведения отговарят на вашето търсене.\r\n\r\nМожете да видите списъка със "
           "заглавията като натиснете бутона \"Отваряне на списъка\"";
}

// One run over a fresh fixture: what to fill in and what must come out. Criteria start empty, so
// fill sets just the fields under test.
struct RunCase {
    const char* name;
    std::function<void(Criteria&)> fill;
    // Work numbers in ascending order, since Selected collects them that way and the vectors are
    // compared element by element.
    std::vector<size_t> selected;
    // Counts pairs, not fields: an include field and its Not field are one criterion, so author
    // with authorNot gives 1, while author with titleNot gives 2.
    int active;
};

// Runs one case and checks that the ways of reading the result agree: the selected rows, the total
// kept in the catalogue, the total in the outcome and the number in the message. The fixture is
// loaded anew because a run leaves counts and trimmed cells behind.
void ExpectRun(const RunCase& c) {
    SCOPED_TRACE(c.name);
    Catalogue catalogue = LoadFixture();
    Criteria criteria;
    c.fill(criteria);
    const FilterOutcome outcome = RunFilter(catalogue, criteria);
    EXPECT_TRUE(outcome.applied);
    EXPECT_EQ(Selected(catalogue), c.selected);
    EXPECT_EQ(ActiveCriteria(catalogue), c.active);
    EXPECT_EQ(MatchTotal(catalogue), static_cast<int32_t>(c.selected.size()));
    EXPECT_EQ(outcome.matchTotal, MatchTotal(catalogue));
    EXPECT_EQ(outcome.message, (UserMessage{Report(static_cast<int>(c.selected.size())), "Филтър",
                                            MessageIcon::Information}));
}

TEST(FilterRun, SelectsTheWorksThatMeetEveryPair) {
    // Some expected rows hang on details of the fixture. Book number 155 selects work 1 alone,
    // though work 2 has it as its second number; excluding 12 drops work 2 and keeps work 1 for
    // the same reason. Rating 0 takes work 3, whose rating is 0, and work 5, which has none. For
    // votes the star takes work 3 with its 0 but not work 5, whose cell is empty. The ampersand
    // asks for both labels, so work 5 with humour alone fails and work 6 passes.
    const RunCase cases[] = {
        {"nothing filled selects every work", [](Criteria&) {}, {1, 2, 3, 4, 5, 6, 7}, 0},
        {"include only", [](Criteria& c) { c.author = "азаров"; }, {1, 2, 3}, 1},
        {"include and except",
         [](Criteria& c) {
             // Works 1 to 3 have the included author. Work 3 also has the excluded one in its
             // author list, so it fails the pair, and the two fields count as one criterion.
             c.author = "азаров";
             c.authorNot = "силвестров";
         },
         {1, 2},
         1},
        {"except only", [](Criteria& c) { c.authorNot = "АЗАРОВ"; }, {4, 5, 6, 7}, 1},
        {"except of only spaces excludes every work",
         [](Criteria& c) {
             // A field of spaces is not an empty field. It counts as a filled pair, which makes
             // two active criteria, and as an exception it rejects all the works, so the author
             // match alone is not enough.
             c.author = "азаров";
             c.titleNot = "  ";
         },
         {},
         2},
        {"translator", [](Criteria& c) { c.translator = "петров, сотиров"; }, {1, 6}, 1},
        {"country and form",
         [](Criteria& c) {
             // Different pairs must all be met: work 4 has the country but is a novel, so only
             // work 5 is left.
             c.country = "bg";
             c.type = "разказ";
         },
         {5},
         2},
        {"series and title",
         [](Criteria& c) {
             // Works 1 to 3 are in the series. The exception on the title takes out work 2 and
             // leaves 1 and 3.
             c.serie = "фабрика";
             c.titleNot = "пустиня";
         },
         {1, 3},
         2},
        {"label groups", [](Criteria& c) { c.label = "фантастика & хумор"; }, {6}, 1},
        {"year range", [](Criteria& c) { c.year = "1950-1960"; }, {1, 2, 6}, 1},
        {"year except", [](Criteria& c) { c.yearNot = "1900 - 2000"; }, {4}, 1},
        {"first book number alone counts", [](Criteria& c) { c.bookNumber = "155"; }, {1}, 1},
        {"book number except", [](Criteria& c) { c.bookNumberNot = "12, 20"; }, {1, 3, 4, 5, 7}, 1},
        {"work number", [](Criteria& c) { c.number = "2-4, 7"; }, {2, 3, 4, 7}, 1},
        {"rating 0 selects the works without a rating",
         [](Criteria& c) { c.rating = "0"; },
         {3, 5},
         1},
        {"rating except", [](Criteria& c) { c.ratingNot = "0-4"; }, {1, 4}, 1},
        {"votes", [](Criteria& c) { c.ratingNumber = "10-100"; }, {1, 4}, 1},
        {"votes any value", [](Criteria& c) { c.ratingNumber = "*"; }, {1, 2, 3, 4, 6, 7}, 1},
        {"every pair counts once",
         [](Criteria& c) {
             // One field from each of the twelve pairs is filled, and translatorNot stands alone
             // to show that an exception by itself makes its pair active. Work 6 meets them all:
             // its rating 3.5 lies in 3-4, and the star is met by a title that is there.
             c.author = "лесов";
             c.translatorNot = "петров";
             c.country = "pl";
             c.title = "*";
             c.serie = "пирин";
             c.type = "разказ";
             c.label = "фантастика";
             c.year = "1959";
             c.bookNumber = "20";
             c.number = "6";
             c.rating = "3-4";
             c.ratingNumber = "5";
         },
         {6},
         12},
        {"no work selected", [](Criteria& c) { c.title = "няма такова"; }, {}, 1},
    };
    for (const auto& c : cases)
        ExpectRun(c);
}

TEST(FilterRun, DateAddedCriterion) {
    // Both dates form one criterion, whichever of them is filled. An open end sets no bound on its
    // side, so a last date of 31.12.2008 keeps works 1 and 4, added on 2008-03-15 and 2007-12-31.
    struct Case {
        const char* name;
        const char* begin;
        const char* end;
        std::vector<size_t> selected;
        // The run may write to the criteria it is given. A first date of 01.01.1990 and a last
        // date of 31.12.2099 come back empty, while other dates keep the spelling they were typed
        // in.
        const char* beginAfter;
        const char* endAfter;
    } cases[] = {
        // Work 5 has no Added date and work 7 a text that is no date: neither meets it.
        {"only the last date", "", "31.12.2008", {1, 4}, "", "31.12.2008"},
        {"only the first date", "1.1.2009", "", {2, 3, 6}, "1.1.2009", ""},
        {"both ends inclusive", "2007-12-31", "15.03.2008", {1, 4}, "2007-12-31", "15.03.2008"},
        {"the time of a cell is ignored",
         "05/05/2012",
         "05/05/2012",
         {6},
         "05/05/2012",
         "05/05/2012"},
        {"typed defaults are emptied", "01.01.1990", "31.12.2099", {1, 2, 3, 4, 6}, "", ""},
        {"first date after the last", "01.01.2012", "01.01.2008", {}, "01.01.2012", "01.01.2008"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Catalogue catalogue = LoadFixture();
        Criteria criteria;
        criteria.dateAddedBegin = c.begin;
        criteria.dateAddedEnd = c.end;
        ASSERT_TRUE(RunFilter(catalogue, criteria).applied);
        EXPECT_EQ(Selected(catalogue), c.selected);
        // The criterion stays active even when both typed dates were emptied, which is why works 5
        // and 7 are still left out in that case. A range whose first date is after its last is
        // also applied: it selects nothing but is no error.
        EXPECT_EQ(ActiveCriteria(catalogue), 1);
        EXPECT_EQ(criteria.dateAddedBegin, c.beginAfter);
        EXPECT_EQ(criteria.dateAddedEnd, c.endAfter);
    }
}

// The date is tested last and only on rows that still have a full count. The author leaves works
// 1, 2 and 3; work 1, added in 2008, fails the date and keeps the count 1 it got from the author.
TEST(FilterRun, DateAddedTestsOnlyTheWorksThatMetEveryEarlierCriterion) {
    Catalogue catalogue = LoadFixture();
    Criteria criteria;
    criteria.author = "азаров";
    criteria.dateAddedBegin = "01.01.2009";
    ASSERT_TRUE(RunFilter(catalogue, criteria).applied);
    EXPECT_EQ(Selected(catalogue), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(ActiveCriteria(catalogue), 2);
    // Work 6 was added in range but missed the author: it stays at 0.
    EXPECT_EQ(catalogue.works.MatchCountOf(6), 0);
    EXPECT_EQ(catalogue.works.MatchCountOf(1), 1);
}

TEST(FilterRun, WholeSeriesAddsTheSeriesOfTheSameAuthors) {
    const RunCase cases[] = {
        // Work 3 is of the same series by another author list.
        {"same series, same authors",
         [](Criteria& c) {
             // The title selects work 1 alone. Work 2 joins because its series and its whole
             // author list are the same; work 3 has the series but a second author, so it stays
             // out.
             c.title = "фабриката";
             c.serieAll = true;
         },
         {1, 2},
         1},
        {"a selected work without series adds nothing",
         [](Criteria& c) {
             // Work 4 has an empty series. Empty must not be taken as a series of its own, or
             // works without one would pull each other in.
             c.title = "липите";
             c.serieAll = true;
         },
         {4},
         1},
        {"after the date criterion",
         [](Criteria& c) {
             // The date selects work 6 alone. Work 7 has a text that is no date and fails the
             // criterion, yet it joins through the series, so the series is added after the date
             // test and is not checked against it.
             c.dateAddedBegin = "1.1.2012";
             c.serieAll = true;
         },
         {6, 7},
         1},
        {"nothing filled", [](Criteria& c) { c.serieAll = true; }, {1, 2, 3, 4, 5, 6, 7}, 0},
    };
    for (const auto& c : cases)
        ExpectRun(c);
}

TEST(FilterRun, WrongDatesChangeNothing) {
    // Four ways to be wrong: a space, which is not an empty field; a day the month does not have;
    // a word; and a year alone. One wrong date is enough, even beside a good one.
    struct Case {
        const char* begin;
        const char* end;
    } cases[] = {{" ", ""}, {"", "31.02.2020"}, {"вчера", "31.12.2020"}, {"1.1.2000", "2020"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "[" << c.begin << "] [" << c.end << "]");
        Catalogue catalogue = LoadFixture();
        // A first run leaves a state that can be told apart from a fresh catalogue: works 6 and 7
        // selected and a total of 2. The refused run must leave exactly that.
        Criteria first;
        first.author = "лесов";
        ASSERT_TRUE(RunFilter(catalogue, first).applied);
        const std::vector<int32_t> counts = catalogue.works.MatchCounts();

        Criteria criteria;
        criteria.title = "липите";
        criteria.dateAddedBegin = c.begin;
        criteria.dateAddedEnd = c.end;
        // The criteria are compared as a whole, so a refused run may not write back even a
        // normalised date.
        const Criteria before = criteria;
        const FilterOutcome outcome = RunFilter(catalogue, criteria);
        EXPECT_FALSE(outcome.applied);
        EXPECT_EQ(outcome.message,
                  (UserMessage{"Неправилно зададени дати на добавяне в библиотеката.\r\nНе може "
                               "да се приложи филтъра",
                               "Грешка", MessageIcon::Exclamation}));
        EXPECT_EQ(criteria, before);
        EXPECT_EQ(catalogue.works.MatchCounts(), counts);
        EXPECT_EQ(Selected(catalogue), (std::vector<size_t>{6, 7}));
        EXPECT_EQ(MatchTotal(catalogue), 2);
        // The outcome of a refused run carries the total of the run before it, not 0.
        EXPECT_EQ(outcome.matchTotal, 2);
    }
}

TEST(FilterRun, TrimsTheCellsOfTestedColumnsOnly) {
    Catalogue catalogue = LoadFixture();
    Criteria criteria;
    // An exception that no title meets is enough to have the title column tested. The cell of work
    // 6 is trimmed in the table as a side effect, while its translator, in a column nobody asked
    // about, keeps its spaces.
    criteria.titleNot = "x";
    ASSERT_TRUE(RunFilter(catalogue, criteria).applied);
    EXPECT_EQ(catalogue.works.Text(6, Title), "Несломимият");
    EXPECT_EQ(catalogue.works.Text(6, Translators), " Васил Сотиров ");
}

TEST(FilterRun, ReplacesThePreviousSelection) {
    Catalogue catalogue = LoadFixture();
    Criteria narrow;
    narrow.author = "азаров";
    narrow.year = "1951";
    narrow.dateAddedEnd = "1.1.2020";
    ASSERT_TRUE(RunFilter(catalogue, narrow).applied);
    EXPECT_EQ(Selected(catalogue), (std::vector<size_t>{1}));
    // The first run had three active criteria and this one has one. Counts must therefore start
    // again: work 1 had 3, and adding to that would no longer fit a single criterion.
    Criteria wide;
    wide.label = "фантастика";
    ASSERT_TRUE(RunFilter(catalogue, wide).applied);
    EXPECT_EQ(Selected(catalogue), (std::vector<size_t>{1, 2, 3, 6, 7}));
    EXPECT_EQ(catalogue.works.MatchCountOf(0), 0);
    EXPECT_EQ(catalogue.works.MatchCountOf(4), 0);
    EXPECT_EQ(MatchTotal(catalogue), 5);
}

TEST(FilterRun, ACatalogueSharedOutGivesWhatEveryRowTestedAloneGives) {
    constexpr size_t kRows = 30'011;
    // The multipliers 7 and 3 pair the two lists differently, and the pattern repeats every five
    // rows. Row 5 gets the first author and 1951 and meets both criteria; row 3 gets the second
    // author and 1950, which is in the excluded range, and meets only the author.
    const char* const authors[] = {"Станимир Лесов", " Иван Вълев", "Елин Пеев  ", " лесов ", ""};
    const char* const years[] = {"1951", " 1894", "", "2001 ", "1950"};
    Catalogue catalogue;
    catalogue.works = WorkTable(kRows);
    for (size_t row = 1; row <= kRows; ++row) {
        catalogue.works.SetCell(row, Authors, authors[row * 7 % 5]);
        catalogue.works.SetCell(row, Year, years[row * 3 % 5]);
    }
    Criteria criteria;
    criteria.author = "лесов, ИВАН";
    criteria.yearNot = "1900-1950";
    // Eight parts are asked for directly, so that the split does not depend on how many RunFilter
    // would choose. The row count is not divisible by eight, so the parts cannot all be of one
    // size.
    ASSERT_TRUE(detail::RunFilterInParts(catalogue, criteria, 8).applied);
    int32_t total = 0;
    for (size_t row = 1; row <= kRows; ++row) {
        std::string author(authors[row * 7 % 5]), year(years[row * 3 % 5]);
        // The reference function trims the cell it is given, so it works on copies. Those trimmed
        // copies are then what the table is expected to hold.
        std::string include = criteria.author, except = criteria.yearNot;
        std::string cell = author;
        // An include adds 1 when it matches and an exception adds 1 when it does not. Both are
        // tested on all rows: a row that misses the author can still get 1 for its year.
        const int expected = (MatchCriterion(cell, include, false) ? 1 : 0) +
                             (MatchCriterion(year, except, true) ? 0 : 1);
        ASSERT_EQ(catalogue.works.MatchCountOf(row), expected) << row;
        ASSERT_EQ(catalogue.works.Text(row, Authors), cell) << row;
        ASSERT_EQ(catalogue.works.Text(row, Year), year) << row;
        // Two criteria are active, so only a count of 2 is a selected row.
        total += expected == 2 ? 1 : 0;
    }
    EXPECT_EQ(MatchTotal(catalogue), total);
    EXPECT_GT(total, 0);
}

// An index of a large library as the program loads it, its cells where the file has them: the
// author cells of a third of the works, the year cells of a tenth, and every title, have blanks
// at their ends.
std::string PaddedIndexBytes(size_t works) {
    const char* const authors[] = {" Иван Вълев", "Станимир Лесов", "Елин Пеев", "Иван Лесов", "",
                                   "Лесов "};
    const char* const years[] = {"1951", " 1894", "", "2001", "1950",
                                 "1961", "1903",  "", "1989", "1920"};
    // The lines repeat every 30 works; the work numbers are not read.
    std::string period;
    for (size_t row = 1; row <= 30; ++row) {
        // Only the first eight cells are given. The rest of the array is value-initialised to
        // empty views, so a line still has kStoredColumns cells.
        const std::string_view cells[kStoredColumns] = {"1", authors[row % 6], "", "Пирин",
                                                        "",  " Заглавие ",     "", years[row % 10]};
        for (size_t column = 0; column < kStoredColumns; ++column) {
            if (column > 0)
                period += '\t';
            // The index file is in code page 1251, while the literals here are UTF-8, so the cells
            // are encoded before they are joined.
            period += cp1251::Encode(cells[column]);
        }
        period += "\r\n";
    }
    std::string bytes;
    // Room for the whole periods and one more, which covers the remaining lines, so the large
    // string is not moved while it grows.
    bytes.reserve((works / 30 + 1) * period.size());
    while (bytes.size() < works / 30 * period.size())
        bytes += period;
    // Finds where the remaining lines end in the period. For 500,009 works, 16,666 whole periods
    // give 499,980 lines and 29 more are needed; each step moves end just past the next line
    // break.
    size_t end = 0;
    for (size_t line = 0; line < works % 30; ++line)
        end = period.find("\r\n", end) + 2;
    bytes.append(period, 0, end);
    // Takes off the last line break, so the file ends with a cell and not with an empty line. The
    // number of works must therefore be at least 1.
    bytes.resize(bytes.size() - 2);
    return bytes;
}

// The run shares the rows of a large catalogue out among threads. Its tests must only read
// the table: trimming a cell loaded from the file stores the cell apart, and done during the
// tests it would change the table under the other threads.
TEST(FilterRun, ALargeIndexWithPaddedCellsGivesOnManyThreadsWhatOneThreadGives) {
    // Hides the fixture of the same name: in this test it is the number of works.
    constexpr size_t kWorks = 500'009;
    TempDir dir;
    dir.Write("pavrenta.filter.ttx", PaddedIndexBytes(kWorks));
    const auto load = [&] {
        auto works = LoadIndex(dir.internal());
        EXPECT_TRUE(works.ok());
        Catalogue catalogue;
        catalogue.works = std::move(works).value();
        EXPECT_EQ(catalogue.works.WorkCount(), kWorks);
        return catalogue;
    };
    Criteria criteria;
    criteria.author = "лесов, иван";
    criteria.yearNot = "1900-1950";

    Catalogue one = load();
    // Copied before any run, so both catalogues start with the same untrimmed cells.
    Catalogue many = one;
    Criteria oneCriteria = criteria;
    ASSERT_TRUE(detail::RunFilterInParts(one, oneCriteria, 1).applied);
    // The count comes before the run on the same catalogue, so it meets cells that still have
    // their blanks.
    const CountOutcome counted = detail::CountMatchesInParts(many, criteria, 8);
    Criteria manyCriteria = criteria;
    ASSERT_TRUE(detail::RunFilterInParts(many, manyCriteria, 8).applied);

    EXPECT_GT(MatchTotal(one), 0);
    EXPECT_LT(MatchTotal(one), static_cast<int32_t>(kWorks));
    EXPECT_EQ(MatchTotal(many), MatchTotal(one));
    EXPECT_EQ(counted.selected, MatchTotal(one));
    EXPECT_TRUE(many.works.MatchCounts() == one.works.MatchCounts());
    // The trims of every part are compared on rows spread over all of them.
    size_t differing = 0;
    // The step 7 shares no factor with the period of 30 lines, so all thirty kinds of line are
    // visited. Differences are added up to give one failure instead of thousands.
    for (size_t row = 1; row <= kWorks; row += 7) {
        for (Column column : {Authors, Year})
            differing += many.works.Raw(row, column) != one.works.Raw(row, column) ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u);
    // The tested columns are left trimmed, the others as the file has them.
    for (size_t row : {size_t{1}, kWorks / 2 + 4, kWorks}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(many.works.Text(row, Title), " Заглавие ");
    }
    // 500,009 leaves 5 when divided by 6, which is the author with a blank at the end; row 250,008
    // leaves 0, the one with a blank in front.
    EXPECT_EQ(many.works.Text(kWorks, Authors), "Лесов");
    EXPECT_EQ(many.works.Text(kWorks / 2 + 4, Authors), "Иван Вълев");
    EXPECT_EQ(many.works.Text(1, Year), "1894");
}

TEST(FilterRun, AnEmptyCatalogue) {
    Catalogue catalogue;
    catalogue.works = WorkTable(0);
    Criteria criteria;
    criteria.author = "лесов";
    criteria.dateAddedBegin = "1.1.2000";
    criteria.serieAll = true;
    const FilterOutcome outcome = RunFilter(catalogue, criteria);
    EXPECT_TRUE(outcome.applied);
    EXPECT_EQ(outcome.message.text, Report(0));
    // The author and the date count even with no work to test. The whole-series option is no
    // criterion and adds nothing to the number.
    EXPECT_EQ(ActiveCriteria(catalogue), 2);
    EXPECT_FALSE(IsSelected(catalogue, 0));
    EXPECT_FALSE(IsSelected(catalogue, 1));
}

// The count while the user types must give what the run would select, and leave the
// catalogue exactly as it was: the counts, the last run's totals and every cell's text.
TEST(FilterCount, GivesTheRunsTotalAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(Criteria&)> fill;
    } cases[] = {
        {"nothing filled", [](Criteria&) {}},
        {"include and except",
         [](Criteria& c) {
             c.author = "азаров";
             c.authorNot = "силвестров";
         }},
        {"a padded title", [](Criteria& c) { c.title = "несломимият"; }},
        {"a padded translator", [](Criteria& c) { c.translatorNot = "сотиров"; }},
        {"except of only spaces", [](Criteria& c) { c.titleNot = "  "; }},
        {"numbers", [](Criteria& c) { c.bookNumberNot = "12, 20"; }},
        {"votes", [](Criteria& c) { c.ratingNumber = "*"; }},
        {"dates and a pair",
         [](Criteria& c) {
             c.author = "азаров";
             c.dateAddedBegin = "01.01.2009";
         }},
        {"only the last date", [](Criteria& c) { c.dateAddedEnd = "31.12.2008"; }},
        {"whole series",
         [](Criteria& c) {
             c.title = "фабриката, несломимият";
             c.serieAll = true;
         }},
        {"whole series after the date",
         [](Criteria& c) {
             c.dateAddedBegin = "1.1.2012";
             c.serieAll = true;
         }},
        {"whole series with nothing else", [](Criteria& c) { c.serieAll = true; }},
        {"no work", [](Criteria& c) { c.title = "няма такова"; }},
    };
    std::vector<test::Work> works = kWorks;
    // Keys of one series that only the trimming of a tested column makes equal.
    works.push_back(works[0]);
    works.back().series = " Фабрика ";
    works.back().title = "Осма";
    works.push_back(works[0]);
    works.back().authors = "Айвор Азаров ";
    works.back().title = "Девета";
    const auto load = [&] {
        TempDir dir;
        dir.Write("pavrenta.filter.ttx", test::IndexBytes(works));
        Catalogue catalogue;
        catalogue.works = std::move(LoadIndex(dir.internal())).value();
        return catalogue;
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({"whole series, series tested", [](Criteria& c) {
                       // Work 8 is in the series but is excluded by its title. It comes back
                       // through the whole series only if its key is compared trimmed, so the
                       // count has to trim without storing.
                       c.serie = "фабрика";
                       c.titleNot = "осма";
                       c.serieAll = true;
                   }});
    all.push_back({"whole series, authors tested", [](Criteria& c) {
                       // Only work 1 meets both criteria. Work 2 joins it, and so does work 9 once
                       // its author is trimmed; the series column is not tested, so work 8 keeps
                       // its blanks and stays out.
                       c.author = "азаров";
                       c.title = "фабриката";
                       c.serieAll = true;
                   }});
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        Catalogue counted = load();
        Criteria criteria;
        c.fill(criteria);
        // A previous run, whose state the count must not touch.
        Criteria earlier;
        // Selects works 5 and 6 under one criterion, which is the total of 2 and the 1 expected
        // after the count.
        earlier.label = "хумор";
        ASSERT_TRUE(RunFilter(counted, earlier).applied);
        const std::vector<int32_t> counts = counted.works.MatchCounts();
        std::vector<std::string> cells;
        for (size_t row = 1; row <= counted.works.WorkCount(); ++row)
            for (Column column : {Authors, Title, Translators, Series})
                cells.emplace_back(counted.works.Text(row, column));
        const Criteria before = criteria;

        const CountOutcome outcome = CountMatches(counted, criteria);

        Catalogue run = load();
        ASSERT_TRUE(RunFilter(run, earlier).applied);
        // The run may rewrite its criteria, so it gets a copy, and the check that the count left
        // them alone stays meaningful.
        Criteria copy = criteria;
        ASSERT_TRUE(RunFilter(run, copy).applied);
        EXPECT_EQ(outcome.end, CountOutcome::End::Counted);
        EXPECT_EQ(outcome.selected, MatchTotal(run));
        EXPECT_EQ(criteria, before);
        EXPECT_EQ(counted.works.MatchCounts(), counts);
        EXPECT_EQ(MatchTotal(counted), 2);
        EXPECT_EQ(ActiveCriteria(counted), 1);
        // Walks the saved cells in the order they were stored, row by row and column by column;
        // the two loops must stay the same.
        size_t k = 0;
        for (size_t row = 1; row <= counted.works.WorkCount(); ++row)
            for (Column column : {Authors, Title, Translators, Series})
                ASSERT_EQ(counted.works.Text(row, column), cells[k++]) << row;
    }
}

TEST(FilterCount, WrongDatesAndAStopGiveNoNumber) {
    Catalogue catalogue = LoadFixture();
    Criteria criteria;
    criteria.dateAddedBegin = " ";
    EXPECT_EQ(CountMatches(catalogue, criteria).end, CountOutcome::End::WrongDates);
    criteria.dateAddedBegin.clear();
    criteria.author = "азаров";
    // Already set before the count begins, so the result does not depend on timing. The flag is
    // optional, and one that stays false must not disturb the count of 3.
    const std::atomic<bool> stopped{true};
    EXPECT_EQ(CountMatches(catalogue, criteria, &stopped).end, CountOutcome::End::Stopped);
    const std::atomic<bool> running{false};
    const CountOutcome counted = CountMatches(catalogue, criteria, &running);
    EXPECT_EQ(counted.end, CountOutcome::End::Counted);
    EXPECT_EQ(counted.selected, 3);
}

TEST(FilterCount, ACatalogueSharedOutGivesTheRunsTotal) {
    constexpr size_t kRows = 30'011;
    const char* const authors[] = {"Станимир Лесов", " Иван Вълев", "Елин Пеев  ", " лесов ", ""};
    const char* const series[] = {"Пирин", "", " Пирин", "Море", ""};
    Catalogue catalogue;
    catalogue.works = WorkTable(kRows);
    for (size_t row = 1; row <= kRows; ++row) {
        catalogue.works.SetCell(row, Authors, authors[row * 7 % 5]);
        catalogue.works.SetCell(row, Series, series[row * 3 % 5]);
        // The years run from 1900 to 2019 and repeat every 120 rows, so few rows meet the range
        // directly. Row 50 has 1950 and is selected; row 5 has 1905 but the same author and
        // series, and joins only as part of the series.
        catalogue.works.SetCell(row, Year, std::to_string(1900 + row % 120));
    }
    Criteria criteria;
    criteria.author = "лесов, ИВАН";
    criteria.year = "1950-1960";
    criteria.serieAll = true;
    // Must come before the run, which trims the author cells and sets the counts of this same
    // catalogue.
    const CountOutcome outcome = detail::CountMatchesInParts(catalogue, criteria, 8);
    ASSERT_TRUE(detail::RunFilterInParts(catalogue, criteria, 1).applied);
    EXPECT_EQ(outcome.end, CountOutcome::End::Counted);
    EXPECT_EQ(outcome.selected, MatchTotal(catalogue));
    EXPECT_GT(outcome.selected, 0);
}

}  // namespace
}  // namespace pf
