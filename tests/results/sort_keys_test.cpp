/*
 * Holds the fast sorts of the result list to the order of simple reference sorts. Short hand-made
 * lists fix what the order means, and random lists are then sorted both ways and compared. The
 * same keys are used to check SortRows, which works on the table directly and may stop after a
 * given number of rows. For large inputs the insertion sort would take too long, so
 * std::stable_sort is the reference there. Equal keys must keep their earlier order throughout,
 * since a different order of ties counts as a failure.
 */
#include "results/sort_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "base/cp1251.h"
#include "base/utf8.h"
#include "results/works.h"

namespace pf {
namespace {

using test::RowsOf;

// The sorts as first written: insertion by adjacent swaps, the inner loop always down to the
// start, over the decoded keys. The fast sorts must give exactly this order.
void InsertionSortByText(SortKeyList& list, size_t count) {
    // Cuts the key after decoding, so the count is in characters even where a letter takes two
    // bytes of UTF-8. Comparing UTF-8 strings byte by byte gives the order of the code points.
    const auto key = [count](const SortEntry& e) {
        return std::string(utf8::Left(cp1251::Decode(e.key), count));
    };
    for (size_t i = 1; i < list.size(); ++i)
        for (size_t j = i; j >= 1; --j)
            if (key(list[j]) < key(list[j - 1]))
                std::swap(list[j], list[j - 1]);
}

// Puts the larger number first. Neighbours are swapped only if the earlier one is strictly
// smaller, so equal numbers never pass each other: the values 1, 3, 3 in rows 1, 2, 3 end as rows
// 2, 3, 1.
void InsertionSortByNumber(SortKeyList& list, std::string_view separator) {
    for (size_t i = 1; i < list.size(); ++i)
        for (size_t j = i; j >= 1; --j)
            if (KeyNumberValue(list[j - 1].key, separator) < KeyNumberValue(list[j].key, separator))
                std::swap(list[j], list[j - 1]);
}

SortKeyList ListOf(std::initializer_list<const char*> keys) {
    SortKeyList list;
    // An entry's row is its place in the argument list, counted from 1, so the expected orders
    // below can be read against the keys as written.
    for (const char* k : keys)
        list.push_back({list.size() + 1, cp1251::Encode(k)});
    return list;
}

TEST(SortKeys, AreBuiltFromTheCellsOfTheRow) {
    struct Case {
        const char* name;
        // Five digits are the least width of a series number, not a limit: "2" becomes 00002, but
        // "123456" stays whole. "2.5" is rounded to 3 first and then padded to 00003.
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
        // The series name is set in every case but shows only in the BySeries keys, where it
        // stands before the number.
        table.SetCell(1, Series, "Хрониките");
        table.SetCell(1, c.column, c.cell);
        EXPECT_EQ(cp1251::Decode(SortKeyOf(table, 1, c.option, c.separator)), c.expected);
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
        // The key passes through text and comes back in single precision, so the value is narrowed
        // to float before the comparison. 0.1 would not match otherwise. The values include one
        // written with a separator that is several bytes long.
        EXPECT_EQ(KeyNumberValue(KeyNumberText(c.value, c.separator), c.separator),
                  static_cast<float>(c.value));
    }
}

TEST(SortByText, OrdersLikeTheWindowPromises) {
    struct Case {
        const char* name;
        // With a count of 3, "Ана Я" and "Ана А" are both cut to "Ана" and keep rows 1, 2, while
        // the shorter "Ан" goes before them. In the date list the third key differs only in its
        // eleventh character, so it ties with rows 1 and 4 and stays between them.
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
        // 4,500000001 and 4,5 become the same float, as neighbouring floats near 4.5 are about
        // 0.0000005 apart. They therefore stay in rows 1, 2 behind 4,6. Keys of "0" stand for a
        // missing year and fall behind every real one, still in their own order.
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
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // round can be run again with the same keys.
    std::mt19937 random(20261221);
    // Few distinct characters, so that equal keys and equal prefixes are common.
    const std::vector<std::string> alphabet = {"а", "А", "a", "B", " ", "0", "9", "ж", "—", "Ђ"};
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        // Gives 0 to 119 entries, so empty lists and lists of one may come up too.
        const size_t n = random() % 120;
        SortKeyList texts, numbers;
        for (size_t i = 0; i < n; ++i) {
            std::string key;
            for (size_t len = random() % 6; len > 0; --len)
                key += alphabet[random() % alphabet.size()];
            texts.push_back({i + 1, cp1251::Encode(key)});
            // Gives quarters from -2.5 to 7.25, which a float holds exactly. With 40 possible
            // values, longer lists are bound to have ties. The cast to int must come before the 10
            // is taken away, or the unsigned result would wrap round instead of going negative.
            const double value = static_cast<double>(static_cast<int>(random() % 40) - 10) / 4.0;
            numbers.push_back({i + 1, KeyNumberText(value, ",")});
        }
        // The cut of 1 to 5 characters often falls inside keys of up to 5, making ties out of keys
        // that differ further on.
        const size_t count = 1 + random() % 5;
        // The copies have to be taken here, because both kinds of sort work in place and the
        // reference must start from the same order.
        SortKeyList expectedTexts = texts, expectedNumbers = numbers;
        InsertionSortByText(expectedTexts, count);
        InsertionSortByNumber(expectedNumbers, ",");
        SortByText(texts, count);
        SortByNumber(numbers, ",");
        EXPECT_EQ(texts, expectedTexts);
        EXPECT_EQ(numbers, expectedNumbers);
    }
}

// The command line sorts rows of the table without key texts and stops after the first
// `limit`; it must list exactly the first lines of the window's order.
TEST(ResultSorts, RowsOfTheTableSortAsTheWindowsListsForEveryOptionAndLimit) {
    std::mt19937 random(161);
    // The dash is among the letters on purpose of the order: in cp1251 it is 0x97, below А at
    // 0xC0, but as a character it is U+2014, above U+0410. Sorting by the stored bytes alone would
    // put it in the wrong place.
    const std::vector<std::string> alphabet = {"а", "А", "a", "B", " ", "0", "ж", ".", "—", "Ђ"};
    auto text = [&](size_t most) {
        std::string t;
        for (size_t len = random() % (most + 1); len > 0; --len)
            t += alphabet[random() % alphabet.size()];
        return t;
    };
    const std::vector<std::string> numbers = {"", "0", "1925", "2.5", "-1", "4,5", "10", "3.75"};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const size_t n = random() % 90;
        WorkTable table(n);
        for (size_t row = 1; row <= n; ++row) {
            // Keys long enough that the 50 and 10 character cuts and the eight-byte prefixes
            // both matter.
            const std::string shared = random() % 2 ? std::string(48, 'x') : "";
            for (Column c : {Authors, Title, Labels, Form, Series})
                table.SetCell(row, c, shared + text(6));
            // The fixed part is nine characters long, so only the first of the added ones falls
            // inside the ten that count. Dates that differ after it are ties.
            table.SetCell(row, Added, "2012-03-0" + text(3));
            table.SetCell(row, SeriesNumber, numbers[random() % numbers.size()]);
            table.SetCell(row, Year, numbers[random() % numbers.size()]);
            table.SetCell(row, Rating, numbers[random() % numbers.size()]);
        }
        std::vector<size_t> rows;
        for (size_t row = 1; row <= n; ++row) {
            // Leaves out about a quarter of the rows, so a row's number and its position in the
            // list differ, and mixing up the two would show.
            if (random() % 4 != 0)
                rows.push_back(row);
        }
        for (size_t option = 0; option < kSortOptionCount; ++option) {
            SCOPED_TRACE(kSortCaptions[option]);
            SortKeyList list;
            for (size_t row : rows)
                list.push_back({row, SortKeyOf(table, row, static_cast<SortOption>(option), ",")});
            // The year is read back with a point and the rating with the separator its key was
            // written with. The other options compare text, ten characters for the date and fifty
            // for the rest.
            if (option == ByYear)
                InsertionSortByNumber(list, ".");
            else if (option == ByRating)
                InsertionSortByNumber(list, ",");
            else
                InsertionSortByText(list, option == ByAdded ? 10 : 50);
            const std::vector<size_t> expected = RowsOf(list);
            // The last limit is larger than the list, and 7 may be as well. All rows must then
            // come back, which is why the expected part is cut to the shorter of the two lengths.
            for (size_t limit : {size_t{0}, size_t{1}, size_t{7}, rows.size(), rows.size() + 3}) {
                SCOPED_TRACE(limit);
                const std::vector<size_t> sorted =
                    SortRows(table, rows, static_cast<SortOption>(option), ",", limit);
                EXPECT_EQ(sorted, std::vector<size_t>(
                                      expected.begin(),
                                      expected.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(limit, expected.size()))));
            }
        }
    }
}

// A table large enough for the sorts of the command line to go on several threads, split the
// rows into buckets and split large buckets again, and choose the first rows piece by piece:
// cells with many exact repeats, many sharing their first eight or sixteen bytes and going on
// differently, ending inside a shared word, past the 50 or 10 character cut, empty; numbers
// that need the slow way back from their text. Every option, limits on both sides of the ways
// the first rows are chosen, against std::stable_sort of the window's keys.
TEST(ResultSorts, ALargeTableSortsAsAStableSortOfTheWindowsKeysForEveryOptionAndLimit) {
    std::mt19937 random(1612);
    const std::vector<std::string> letters = {"а", "Б", "в", "я", "Z", "b", " ", "|"};
    auto word = [&](size_t most) {
        std::string w;
        for (size_t len = random() % (most + 1); len > 0; --len)
            w += letters[random() % letters.size()];
        return w;
    };
    const std::string shared = "(неизвестен автор)";  // 18 bytes in the table
    auto text = [&] {
        switch (random() % 8) {
            case 0:
            case 1:
            case 2:
                return shared;  // exact repeats, most of the rows
            case 3:
                return shared + word(3);  // sixteen and more bytes shared
            case 4:
                return shared.substr(0, 1 + random() % 12);  // ends inside the shared words
            case 5:
                return std::string();
            case 6:
                // Sixty equal characters fill the whole cut of 50, so these cells tie whatever
                // follows and must come out in row order.
                return std::string(60, 'x') + word(2);  // differs only past the cut
            default:
                return word(6);
        }
    };
    const std::vector<std::string> numbers = {
        "",     "1925", "1925-1930", "-44",    "2.5", "-0",
        "3.75", "4.25", "1e400",     "123456", "7",   "99999999999999999999999"};
    const size_t n = 240000;
    WorkTable table(n);
    for (size_t row = 1; row <= n; ++row) {
        for (Column c : {Authors, Title, Labels, Form, Series})
            table.SetCell(row, c, text());
        // Half of the dates are the same; the others vary from the tenth character on, the last
        // one that counts.
        table.SetCell(row, Added, random() % 2 ? "2012-03-04" : "2012-03-0" + word(3));
        table.SetCell(row, SeriesNumber, numbers[random() % numbers.size()]);
        table.SetCell(row, Year, numbers[random() % numbers.size()]);
        table.SetCell(row, Rating, numbers[random() % numbers.size()]);
    }
    std::vector<size_t> rows;
    for (size_t row = 1; row <= n; ++row) {
        // Drops every seventh row, 34286 of the 240000, which leaves 205714 rows in rising order
        // with gaps.
        if (row % 7 != 3)
            rows.push_back(row);
    }
    const size_t m = rows.size();
    for (const char* separator : {",", ""}) {
        SCOPED_TRACE(separator);
        for (size_t option = 0; option < kSortOptionCount; ++option) {
            const auto sortOption = static_cast<SortOption>(option);
            // The second separator is empty and is tried for the rating only, as that is the one
            // option whose key is read back with the caller's separator.
            if (*separator == '\0' && sortOption != ByRating)
                continue;
            SCOPED_TRACE(kSortCaptions[option]);
            std::vector<std::string> keys;
            for (size_t row : rows)
                keys.push_back(SortKeyOf(table, row, sortOption, separator));
            // Holds positions in rows, not row numbers, since keys and values are indexed by
            // position. The loop after the sort turns them into row numbers for the comparison.
            std::vector<size_t> expected(m);
            std::iota(expected.begin(), expected.end(), size_t{0});
            if (sortOption == ByYear || sortOption == ByRating) {
                const std::string_view read = sortOption == ByYear ? "." : separator;
                std::vector<float> values;
                for (const std::string& key : keys)
                    values.push_back(KeyNumberValue(key, read));
                // The comparison must be strict: equal values then count as ties, and the stable
                // sort keeps them in row order.
                std::stable_sort(expected.begin(), expected.end(),
                                 [&](size_t a, size_t b) { return values[a] > values[b]; });
            } else {
                const size_t count = sortOption == ByAdded ? 10 : 50;
                // The keys are still in cp1251, one byte for each character, so cutting by bytes
                // here is the same as cutting by characters.
                std::stable_sort(expected.begin(), expected.end(), [&](size_t a, size_t b) {
                    return cp1251::Compare(std::string_view(keys[a]).substr(0, count),
                                           std::string_view(keys[b]).substr(0, count)) < 0;
                });
            }
            for (size_t& position : expected)
                position = rows[position];
            // With 205714 rows the two middle limits are 25714 and 25715. No limit is above m, so
            // the expected part can be taken without a check.
            for (size_t limit : {size_t{0}, size_t{1}, size_t{10}, m / 8, m / 8 + 1, m}) {
                SCOPED_TRACE(limit);
                EXPECT_EQ(
                    SortRows(table, rows, sortOption, separator, limit),
                    std::vector<size_t>(expected.begin(),
                                        expected.begin() + static_cast<std::ptrdiff_t>(limit)));
            }
        }
    }
}

// Long lists are split by their first two bytes and sorted on several threads; the order must
// stay that of a stable sort, here std::stable_sort of the keys (checked against the insertion
// sort above on short lists).
TEST(ResultSorts, ALongListSortsAsAStableSortDoes) {
    std::mt19937 random(16);
    // The character \x01 is nearly the lowest there is, yet a key that simply ends must still come
    // before the same key with \x01 after it. A sort that fills short keys up with zeros has to
    // keep the two apart.
    const std::vector<std::string> alphabet = {"а", "А", "a", "B", " ", "ж", "Ж", "\x01", "№"};
    std::vector<std::string> texts;
    std::vector<float> numbers;
    for (size_t i = 0; i < 100000; ++i) {
        std::string key = random() % 3 == 0 ? "(неизвестен автор)" : "";
        for (size_t len = random() % 7; len > 0; --len)
            key += alphabet[random() % alphabet.size()];
        texts.push_back(cp1251::Encode(key));
        // Gives eighths from -12.5 to 37.375, exact in a float. With 400 values for 100000
        // entries, each value turns up about 250 times, so the order of ties is tested heavily.
        numbers.push_back(static_cast<float>(static_cast<int>(random() % 400) - 100) / 8.0f);
    }
    // Minus zero compares equal to zero, so entry 7 must keep its place among the zeros. A sort on
    // the raw bits of the floats would set it apart.
    numbers[7] = -0.0f;
    // The views point into the strings of texts, so they are made only after the loop: a growing
    // vector moves its strings and would leave earlier views dangling.
    const std::vector<std::string_view> keys(texts.begin(), texts.end());
    std::vector<size_t> expectedTexts(keys.size()), expectedNumbers(keys.size());
    std::iota(expectedTexts.begin(), expectedTexts.end(), 0);
    std::iota(expectedNumbers.begin(), expectedNumbers.end(), 0);
    std::stable_sort(expectedTexts.begin(), expectedTexts.end(),
                     [&](size_t a, size_t b) { return cp1251::Compare(keys[a], keys[b]) < 0; });
    std::stable_sort(expectedNumbers.begin(), expectedNumbers.end(),
                     [&](size_t a, size_t b) { return numbers[a] > numbers[b]; });
    // TextOrder and NumberOrder return positions counted from 0, not row numbers. Passing the full
    // size asks for the complete order.
    EXPECT_EQ(TextOrder(keys, keys.size()), expectedTexts);
    EXPECT_EQ(NumberOrder(numbers, numbers.size()), expectedNumbers);
    const std::vector<size_t> firstTexts(expectedTexts.begin(), expectedTexts.begin() + 50);
    const std::vector<size_t> firstNumbers(expectedNumbers.begin(), expectedNumbers.begin() + 50);
    EXPECT_EQ(TextOrder(keys, 50), firstTexts);
    // The first 50 must be exactly the start of the full order. As some 250 entries share the
    // largest number, choosing any 50 of them is not enough: they must be the earliest ones, in
    // order.
    EXPECT_EQ(NumberOrder(numbers, 50), firstNumbers);
}

}  // namespace
}  // namespace pf
