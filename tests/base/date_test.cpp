/*
 * Checks that ParseDate reads the accepted spellings of a date and gives nullopt for the rest, and
 * that dates compare and format properly. The comparisons build their dates with ParseDate, so a
 * parsing failure shows there too.
 */
#include "base/date.h"

#include <gtest/gtest.h>

namespace pf {
namespace {

// Day first takes ".", "/" or "-"; year first takes "-". A time of day may follow and is dropped.
TEST(ParseDate, AcceptsTheDocumentedForms) {
    struct Case {
        const char* text;
        Date date;
    } cases[] = {
        {"15.03.2008", {2008, 3, 15}},      {"5.3.2008", {2008, 3, 5}},
        {"05.3.2008", {2008, 3, 5}},        {"15/03/2008", {2008, 3, 15}},
        {"15-03-2008", {2008, 3, 15}},      {"2008-03-15", {2008, 3, 15}},
        {"2008-3-5", {2008, 3, 5}},         {"2008-03-15 12:34:56", {2008, 3, 15}},
        {"15.03.2008 0:05", {2008, 3, 15}}, {"15.03.2008  23:59:59", {2008, 3, 15}},
        {" 01.01.1990 ", {1990, 1, 1}},     {"29.02.2000", {2000, 2, 29}},
        {"29.02.2024", {2024, 2, 29}},      {"31.12.2099", {2099, 12, 31}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // An empty optional is unequal to any date, so a refused text fails here without being
        // dereferenced.
        EXPECT_EQ(ParseDate(c.text), c.date);
    }
}

// Many cases are one step from a valid form: 2100 is no leap year, being divisible by 100 but not
// by 400, and "15.03-2008" mixes separators.
TEST(ParseDate, RejectsEverythingElse) {
    const char* cases[] = {
        "",
        " ",
        "дата",
        "01.01",
        "1.1.90",
        "31.02.2020",
        "29.02.2100",
        "29.02.2023",
        "31.04.2020",
        "00.01.2020",
        "1.13.2020",
        "01.01.0000",
        "15.03-2008",
        "15.03.20081",
        "2008-03-15x",
        "2008/03/15",
        "2008-02-30",
        "15.03.2008 24:00",
        "15.03.2008 12:60",
        "15.03.2008 12",
        "15.03.200812:00",
        "115.03.2008",
        "15. 03.2008",
        "+1.1.2020",
        "15.03.2008 12:34:56 x",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseDate(text), std::nullopt);
    }
}

TEST(Date, OrdersByYearMonthDayAndFormatsAsIso) {
    EXPECT_LT(*ParseDate("31.12.2007"), *ParseDate("2008-01-01"));
    // The month decides before the day, though 30 is greater than 1.
    EXPECT_LT(*ParseDate("30.01.2008"), *ParseDate("1.2.2008"));
    EXPECT_LT(*ParseDate("1.2.2008"), *ParseDate("2.2.2008"));
    EXPECT_EQ(*ParseDate("2008-03-15 12:34:56"), *ParseDate("15.03.2008"));
    EXPECT_EQ(FormatIsoDate(*ParseDate("5.3.8021")), "8021-03-05");
    EXPECT_EQ(FormatIsoDate(Date{2008, 3, 5}), "2008-03-05");
    // The outer parentheses keep the macro from splitting the date at its commas.
    EXPECT_EQ(ParseDate(FormatIsoDate(Date{1999, 12, 31})), (Date{1999, 12, 31}));
}

}  // namespace
}  // namespace pf
