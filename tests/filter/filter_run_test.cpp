#include "filter/filter_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/cp1251.h"
#include "criteria/criteria.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

using test::TempDir;

// Id, Authors, Countries, Series, SeriesNumber, Title, TextField8, Year, Translators, Form,
// Labels, Votes, Rating, Books, Added, Weight.
const char* const kWorks[] = {
    "1\tАйзък Азимов\tus\tФондация\t1\tФондацията\t\t1951\tПетър Петров\tроман\t"
    "Научна фантастика|Космическа опера\t12\t5.5\t155|12\t2008-03-15\t1000",
    "2\tАйзък Азимов\tus\tФондация\t2\tФондация и империя\t\t1952\t\tроман\t"
    "Научна фантастика\t3\t4\t12|155\t2009-01-01\t900",
    "3\tАйзък Азимов|Робърт Силвърбърг\tus\tФондация\t3\tНощта\t\t1990\t\tроман\t"
    "Научна фантастика\t0\t0\t\t2010-06-30\t800",
    "4\tИван Вазов\tbg\t\t\tПод игото\t\t1894\t\tроман\tИсторически роман\t20\t6\t56\t"
    "2007-12-31\t700",
    "5\tЕлин Пелин\tbg\t\t\tАндрешко\t\t1903\t\tразказ\tХумор|Селска проза\t\t\t\t\t100",
    "6\tСтанислав Лем\tpl\tПилот Пиркс\t1\t  Непобедимият  \t\t1959\t Васил Сотиров \t"
    "разказ\tНаучна фантастика|Хумор\t5\t3.5\t20\t2012-05-05 10:00:00\t300",
    "7\tСтанислав Лем\tpl\tПилот Пиркс\t2\tАнанке\t\t1971\t\tразказ\tНаучна фантастика\t1\t"
    "2\t151\tне е дата\t50",
};

// The fixture written as an index file and loaded the way the program loads it.
Catalogue LoadFixture() {
    TempDir dir;
    std::string bytes;
    for (const char* line : kWorks) {
        if (!bytes.empty())
            bytes += "\r\n";
        bytes += cp1251::Encode(line);
    }
    dir.Write("pavrenta.filter.ttx", bytes);
    auto works = LoadIndex(dir.internal());
    EXPECT_TRUE(works.ok());
    Catalogue catalogue;
    catalogue.works = std::move(works).value();
    return catalogue;
}

std::vector<size_t> Selected(const Catalogue& catalogue) {
    std::vector<size_t> rows;
    for (size_t row = 0; row <= catalogue.works.WorkCount() + 1; ++row) {
        if (IsSelected(catalogue, row))
            rows.push_back(row);
    }
    return rows;
}

std::string Report(int total) {
    return std::to_string(total) +
           " произведения отговарят на вашето търсене.\r\n\r\nМожете да видите списъка със "
           "заглавията като натиснете бутона \"Отваряне на списъка\"";
}

struct RunCase {
    const char* name;
    std::function<void(Criteria&)> fill;
    std::vector<size_t> selected;
    int active;
};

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
    const RunCase cases[] = {
        {"nothing filled selects every work", [](Criteria&) {}, {1, 2, 3, 4, 5, 6, 7}, 0},
        {"include only", [](Criteria& c) { c.author = "азимов"; }, {1, 2, 3}, 1},
        {"include and except",
         [](Criteria& c) {
             c.author = "азимов";
             c.authorNot = "силвърбърг";
         },
         {1, 2},
         1},
        {"except only", [](Criteria& c) { c.authorNot = "АЗИМОВ"; }, {4, 5, 6, 7}, 1},
        {"except of only spaces excludes every work",
         [](Criteria& c) {
             c.author = "азимов";
             c.titleNot = "  ";
         },
         {},
         2},
        {"translator", [](Criteria& c) { c.translator = "петров, сотиров"; }, {1, 6}, 1},
        {"country and form",
         [](Criteria& c) {
             c.country = "bg";
             c.type = "разказ";
         },
         {5},
         2},
        {"series and title",
         [](Criteria& c) {
             c.serie = "фондация";
             c.titleNot = "империя";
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
             c.author = "лем";
             c.translatorNot = "петров";
             c.country = "pl";
             c.title = "*";
             c.serie = "пиркс";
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
    struct Case {
        const char* name;
        const char* begin;
        const char* end;
        std::vector<size_t> selected;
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
        EXPECT_EQ(ActiveCriteria(catalogue), 1);
        EXPECT_EQ(criteria.dateAddedBegin, c.beginAfter);
        EXPECT_EQ(criteria.dateAddedEnd, c.endAfter);
    }
}

TEST(FilterRun, DateAddedTestsOnlyTheWorksThatMetEveryEarlierCriterion) {
    Catalogue catalogue = LoadFixture();
    Criteria criteria;
    criteria.author = "азимов";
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
             c.title = "фондацията";
             c.serieAll = true;
         },
         {1, 2},
         1},
        {"a selected work without series adds nothing",
         [](Criteria& c) {
             c.title = "игото";
             c.serieAll = true;
         },
         {4},
         1},
        {"after the date criterion",
         [](Criteria& c) {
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
    struct Case {
        const char* begin;
        const char* end;
    } cases[] = {{" ", ""}, {"", "31.02.2020"}, {"вчера", "31.12.2020"}, {"1.1.2000", "2020"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "[" << c.begin << "] [" << c.end << "]");
        Catalogue catalogue = LoadFixture();
        Criteria first;
        first.author = "лем";
        ASSERT_TRUE(RunFilter(catalogue, first).applied);
        const std::vector<int32_t> counts = catalogue.works.MatchCounts();

        Criteria criteria;
        criteria.title = "игото";
        criteria.dateAddedBegin = c.begin;
        criteria.dateAddedEnd = c.end;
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
        EXPECT_EQ(outcome.matchTotal, 2);
    }
}

TEST(FilterRun, TrimsTheCellsOfTestedColumnsOnly) {
    Catalogue catalogue = LoadFixture();
    Criteria criteria;
    criteria.titleNot = "x";
    ASSERT_TRUE(RunFilter(catalogue, criteria).applied);
    EXPECT_EQ(catalogue.works.Cell(6, Title), "Непобедимият");
    EXPECT_EQ(catalogue.works.Cell(6, Translators), " Васил Сотиров ");
}

TEST(FilterRun, ReplacesThePreviousSelection) {
    Catalogue catalogue = LoadFixture();
    Criteria narrow;
    narrow.author = "азимов";
    narrow.year = "1951";
    narrow.dateAddedEnd = "1.1.2020";
    ASSERT_TRUE(RunFilter(catalogue, narrow).applied);
    EXPECT_EQ(Selected(catalogue), (std::vector<size_t>{1}));
    Criteria wide;
    wide.label = "фантастика";
    ASSERT_TRUE(RunFilter(catalogue, wide).applied);
    EXPECT_EQ(Selected(catalogue), (std::vector<size_t>{1, 2, 3, 6, 7}));
    EXPECT_EQ(catalogue.works.MatchCountOf(0), 0);
    EXPECT_EQ(catalogue.works.MatchCountOf(4), 0);
    EXPECT_EQ(MatchTotal(catalogue), 5);
}

TEST(FilterRun, ALargeCatalogueGivesWhatEveryRowTestedAloneGives) {
    // Enough rows for the run to share them out among threads.
    constexpr size_t kRows = 450'007;
    const char* const authors[] = {"Станислав Лем", " Иван Вазов", "Елин Пелин  ", " лем ", ""};
    const char* const years[] = {"1951", " 1894", "", "2001 ", "1950"};
    Catalogue catalogue;
    catalogue.works = WorkTable(kRows);
    for (size_t row = 1; row <= kRows; ++row) {
        catalogue.works.SetCell(row, Authors, authors[row * 7 % 5]);
        catalogue.works.SetCell(row, Year, years[row * 3 % 5]);
    }
    Criteria criteria;
    criteria.author = "лем, ИВАН";
    criteria.yearNot = "1900-1950";
    ASSERT_TRUE(RunFilter(catalogue, criteria).applied);
    int32_t total = 0;
    for (size_t row = 1; row <= kRows; ++row) {
        std::string author(authors[row * 7 % 5]), year(years[row * 3 % 5]);
        std::string include = criteria.author, except = criteria.yearNot;
        std::string cell = author;
        const int expected = (MatchCriterion(cell, include, false) ? 1 : 0) +
                             (MatchCriterion(year, except, true) ? 0 : 1);
        ASSERT_EQ(catalogue.works.MatchCountOf(row), expected) << row;
        ASSERT_EQ(catalogue.works.Cell(row, Authors), cell) << row;
        ASSERT_EQ(catalogue.works.Cell(row, Year), year) << row;
        total += expected == 2 ? 1 : 0;
    }
    EXPECT_EQ(MatchTotal(catalogue), total);
    EXPECT_GT(total, 0);
}

TEST(FilterRun, AnEmptyCatalogue) {
    Catalogue catalogue;
    catalogue.works = WorkTable(0);
    Criteria criteria;
    criteria.author = "лем";
    criteria.dateAddedBegin = "1.1.2000";
    criteria.serieAll = true;
    const FilterOutcome outcome = RunFilter(catalogue, criteria);
    EXPECT_TRUE(outcome.applied);
    EXPECT_EQ(outcome.message.text, Report(0));
    EXPECT_EQ(ActiveCriteria(catalogue), 2);
    EXPECT_FALSE(IsSelected(catalogue, 0));
    EXPECT_FALSE(IsSelected(catalogue, 1));
}

}  // namespace
}  // namespace pf
