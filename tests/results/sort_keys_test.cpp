#include "results/sort_keys.h"

#include <gtest/gtest.h>

#include <random>

#include "base/utf8.h"
#include "results/works.h"

namespace pf {
namespace {

using test::RowsOf;

// The sorts as first written: insertion by adjacent swaps, the inner loop always down to the
// start. The fast sorts must give exactly this order.
void InsertionSortByText(SortKeyList& list, size_t count) {
    for (size_t i = 1; i < list.size(); ++i)
        for (size_t j = i; j >= 1; --j)
            if (utf8::Left(list[j].key, count) < utf8::Left(list[j - 1].key, count))
                std::swap(list[j], list[j - 1]);
}

void InsertionSortByNumber(SortKeyList& list, std::string_view separator) {
    for (size_t i = 1; i < list.size(); ++i)
        for (size_t j = i; j >= 1; --j)
            if (KeyNumberValue(list[j - 1].key, separator) < KeyNumberValue(list[j].key, separator))
                std::swap(list[j], list[j - 1]);
}

SortKeyList ListOf(std::initializer_list<const char*> keys) {
    SortKeyList list;
    for (const char* k : keys)
        list.push_back({list.size() + 1, k});
    return list;
}

TEST(SortKeys, AreBuiltFromTheCellsOfTheRow) {
    struct Case {
        const char* name;
        Column column;
        const char* cell;
        SortOption option;
        const char* separator;
        std::string expected;
    } cases[] = {
        {"author as stored", Authors, "Иван Вълев|Пейо Янков", ByAuthor, ".",
         "Иван Вълев|Пейо Янков"},
        {"series number padded", SeriesNumber, "2", BySeries, ".", "Хрониките00002"},
        {"series number ten", SeriesNumber, "10", BySeries, ".", "Хрониките00010"},
        {"series number rounded half away from zero", SeriesNumber, "2.5", BySeries, ".",
         "Хрониките00003"},
        {"series number empty", SeriesNumber, "", BySeries, ".", "Хрониките00000"},
        {"series number beyond five digits", SeriesNumber, "123456", BySeries, ".",
         "Хрониките123456"},
        {"year", Year, "1925", ByYear, ",", "1925"},
        {"year with text after it", Year, "1925-1930", ByYear, ",", "1925"},
        {"year empty", Year, "", ByYear, ",", "0"},
        {"rating in the user's format", Rating, "4.25", ByRating, ",", "4,25"},
        {"rating whole", Rating, "5", ByRating, ",", "5"},
        {"rating empty", Rating, "", ByRating, ",", "0"},
        {"date added", Added, "2012-03-04", ByAdded, ".", "2012-03-04"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkTable table(1);
        table.SetCell(1, Series, "Хрониките");
        table.SetCell(1, c.column, c.cell);
        EXPECT_EQ(SortKeyOf(table, 1, c.option, c.separator), c.expected);
    }
}

TEST(SortKeys, NumbersReadBackInTheFormatTheyWereWrittenIn) {
    struct Case {
        double value;
        const char* separator;
    } cases[] = {{4.25, ","}, {4.25, "."}, {0.1, ","},
                 {-3.5, "٫"}, {1e-7, ","}, {123456789.0, ","}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(KeyNumberValue(KeyNumberText(c.value, c.separator), c.separator),
                  static_cast<float>(c.value));
    }
}

TEST(SortByText, OrdersLikeTheWindowPromises) {
    struct Case {
        const char* name;
        SortKeyList list;
        size_t count;
        std::vector<size_t> expectedRows;
    } cases[] = {
        {"capitals before small letters, Latin before Cyrillic",
         ListOf({"яна", "Яна", "ana", "Ana", "Ана"}),
         50,
         {4, 3, 5, 2, 1}},
        {"a prefix is the smaller", ListOf({"Ана Б", "Ана"}), 50, {2, 1}},
        {"keys equal in their first characters keep their order",
         ListOf({"Ана Я", "Ана А", "Ан"}),
         3,
         {3, 1, 2}},
        {"works without a series come first",
         ListOf({"Хрониките00010", "00000", "Хрониките00002", "Ален00001"}),
         50,
         {2, 4, 3, 1}},
        {"oldest first over the date's ten characters",
         ListOf({"2012-03-04", "2009-12-31", "2012-03-04x", "2012-03-04"}),
         10,
         {2, 1, 3, 4}},
        {"count in characters, not bytes", ListOf({"ЖЖб", "ЖЖа"}), 2, {1, 2}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SortByText(c.list, c.count);
        EXPECT_EQ(RowsOf(c.list), c.expectedRows);
    }
}

TEST(SortByNumber, LargerFirstAndEqualNumbersKeepTheirOrder) {
    struct Case {
        const char* name;
        SortKeyList list;
        const char* separator;
        std::vector<size_t> expectedRows;
    } cases[] = {
        {"works without a year after every year",
         ListOf({"0", "1925", "0", "2001", "1925"}),
         ".",
         {4, 2, 5, 1, 3}},
        {"the decimal part counts in the user's format",
         ListOf({"4", "4,5", "3,75"}),
         ",",
         {2, 1, 3}},
        {"single precision makes close numbers equal",
         ListOf({"4,500000001", "4,5", "4,6"}),
         ",",
         {3, 1, 2}},
        {"negative numbers last", ListOf({"-1", "0", "2"}), ".", {3, 2, 1}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SortByNumber(c.list, c.separator);
        EXPECT_EQ(RowsOf(c.list), c.expectedRows);
    }
}

TEST(ResultSorts, GiveTheOrderOfTheInsertionSortOnRandomKeys) {
    std::mt19937 random(20261221);
    // Few distinct characters, so that equal keys and equal prefixes are common.
    const std::vector<std::string> alphabet = {"а", "А", "a", "B", " ", "0", "9", "ж"};
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const size_t n = random() % 120;
        SortKeyList texts, numbers;
        for (size_t i = 0; i < n; ++i) {
            std::string key;
            for (size_t len = random() % 6; len > 0; --len)
                key += alphabet[random() % alphabet.size()];
            texts.push_back({i + 1, key});
            const double value = static_cast<double>(static_cast<int>(random() % 40) - 10) / 4.0;
            numbers.push_back({i + 1, KeyNumberText(value, ",")});
        }
        const size_t count = 1 + random() % 5;
        SortKeyList expectedTexts = texts, expectedNumbers = numbers;
        InsertionSortByText(expectedTexts, count);
        InsertionSortByNumber(expectedNumbers, ",");
        SortByText(texts, count);
        SortByNumber(numbers, ",");
        EXPECT_EQ(texts, expectedTexts);
        EXPECT_EQ(numbers, expectedNumbers);
    }
}

}  // namespace
}  // namespace pf
