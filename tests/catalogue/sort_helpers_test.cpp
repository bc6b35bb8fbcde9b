/*
 * Each of the two sorts is tested on hand-written cases and on pseudo-random input against a plain
 * insertion sort that serves as the reference. Rows written in UTF-8 go through TableOf into
 * Windows-1251 cells, are sorted in place and come back through Column; plain lists of cases go
 * through Coded in the same way. The expected order is that of the character codes, which UTF-8
 * bytes keep and Windows-1251 bytes do not.
 */
#include "catalogue/sort_helpers.h"

#include <gtest/gtest.h>

#include <random>

#include "base/cp1251.h"

namespace pf {
namespace {

// The literal insertion sort that SortTableByColumn must agree with.
std::vector<std::string> InsertionSorted(std::vector<std::string> keys, bool descending) {
    // Index 0 stands for the table's header row, so both loops stop at 2 and keys[1] is the lowest
    // slot that can change. The strict comparison never swaps equal keys, which keeps the order
    // stable in both directions.
    for (size_t i = 2; i < keys.size(); ++i) {
        for (size_t j = i; j >= 2; --j) {
            const bool swap = descending ? keys[j] > keys[j - 1] : keys[j] < keys[j - 1];
            if (swap)
                std::swap(keys[j], keys[j - 1]);
        }
    }
    return keys;
}

// The table holds Windows-1251 bytes; the cases are written, and compared, in UTF-8.
TextTable TableOf(const std::vector<std::pair<std::string, std::string>>& rows) {
    TextTable t(rows.size() + 1, 3);
    for (size_t i = 0; i < rows.size(); ++i) {
        t.SetCell(i + 1, 0, cp1251::Encode(rows[i].first));
        t.SetCell(i + 1, 1, cp1251::Encode(rows[i].second));
    }
    return t;
}

std::vector<std::string> Column(const TextTable& t, size_t c) {
    std::vector<std::string> v;
    for (size_t r = 1; r < t.Rows(); ++r)
        v.push_back(cp1251::Decode(t.Cell(r, c)));
    return v;
}

std::vector<std::string> Coded(const std::vector<std::string>& list, bool encode) {
    std::vector<std::string> out;
    for (const std::string& s : list)
        out.push_back(encode ? cp1251::Encode(s) : cp1251::Decode(s));
    return out;
}

TEST(SortTableByColumn, OrdersByCharacterCodeAndKeepsEqualKeysInOrder) {
    // Descending is not ascending read backwards: for the keys x, a, x, a the ids must be 1, 3, 2,
    // 4, while reversing the ascending 2, 4, 1, 3 would give 3, 1, 4, 2.
    struct Case {
        const char* name;
        bool descending;
        std::vector<std::pair<std::string, std::string>> rows;
        std::vector<std::string> ids;  // column 0 after the sort by column 1
    } cases[] = {
        {"one row", false, {{"1", "b"}}, {"1"}},
        {"capitals first, latin before cyrillic",
         false,
         {{"1", "ябълка"}, {"2", "apple"}, {"3", "Ябълка"}, {"4", "Apple"}},
         {"4", "2", "3", "1"}},
        {"prefix first", false, {{"1", "ab"}, {"2", "a"}}, {"2", "1"}},
        {"equal keys ascending",
         false,
         {{"1", "x"}, {"2", "a"}, {"3", "x"}, {"4", "a"}},
         {"2", "4", "1", "3"}},
        {"equal keys descending",
         true,
         {{"1", "x"}, {"2", "a"}, {"3", "x"}, {"4", "a"}},
         {"1", "3", "2", "4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextTable t = TableOf(c.rows);
        SortTableByColumn(t, 1, c.descending);
        EXPECT_EQ(Column(t, 0), c.ids);
        // TableOf leaves row 0 unset. Being the smallest key, it would sink to the bottom if a
        // descending sort took it along.
        for (size_t col = 0; col < 3; ++col)
            EXPECT_TRUE(t.Cell(0, col).empty());
    }
}

TEST(SortTableByColumn, AgreesWithTheInsertionSortOnRandomKeys) {
    std::mt19937 rng(7);
    // Bytes above 0x7F whose order differs from their characters' (Ђ is 0x80, "—" 0x97, "№"
    // 0xB9, Ѓ 0x81 but U+0403).
    const std::vector<std::string> alphabet = {"a", "B", "б", "Б", "aa", "",  "ё", "Ё",
                                               "_", "Ђ", "—", "№", "Ѓ",  "ѓ", "ў"};
    for (int round = 0; round < 200; ++round) {
        const size_t n = rng() % 12;
        std::vector<std::pair<std::string, std::string>> rows;
        for (size_t i = 0; i < n; ++i) {
            // Different draws can give the same key, which the stability check needs: "a" with "a"
            // and "aa" with "" both make "aa".
            std::string key = alphabet[rng() % alphabet.size()] + alphabet[rng() % alphabet.size()];
            rows.push_back({std::to_string(i + 1), key});
        }
        for (bool descending : {false, true}) {
            TextTable t = TableOf(rows);
            SortTableByColumn(t, 1, descending);
            // The empty first key takes the header's place, so that InsertionSorted sees the same
            // indexes as the table; it is dropped again before the comparison.
            std::vector<std::string> keys{""};
            for (auto& [id, key] : rows)
                keys.push_back(key);
            std::vector<std::string> expectedKeys = InsertionSorted(keys, descending);
            expectedKeys.erase(expectedKeys.begin());
            EXPECT_EQ(Column(t, 1), expectedKeys);
            // Stability: ids of equal keys ascend.
            for (size_t r = 2; r < t.Rows(); ++r) {
                // There can be 11 rows, so ids are compared as numbers: as text, "10" would come
                // before "9".
                if (t.Cell(r, 1) == t.Cell(r - 1, 1)) {
                    EXPECT_LT(std::stoi(std::string(t.Cell(r - 1, 0))),
                              std::stoi(std::string(t.Cell(r, 0))));
                }
            }
        }
    }
}

// With a prefix of 3, "001Б" stays ahead of "001А" although А has the lower code. In the last
// case, comparing Windows-1251 bytes would put я, which is 0xFF there, last instead of second.
TEST(SortByPrefix, OrdersByThePrefixOnly) {
    struct Case {
        const char* name;
        bool descending;
        std::vector<std::string> list, sorted;
    } cases[] = {
        {"one element", false, {"002b"}, {"002b"}},
        {"positions 2, 0, 1",
         false,
         {"002Иван", "000Петър", "001Мария"},
         {"000Петър", "001Мария", "002Иван"}},
        {"same prefix keeps order", false, {"001Б", "000X", "001А"}, {"000X", "001Б", "001А"}},
        {"descending", true, {"000a", "002b", "001c"}, {"002b", "001c", "000a"}},
        {"underscore never moves forward", false, {"b", "_", "A"}, {"A", "b", "_"}},
        {"cyrillic prefix counts characters", false, {"Яб1", "Аб2"}, {"Аб2", "Яб1"}},
        {"by character code", false, {"№", "Ђ", "я", "—"}, {"Ђ", "я", "—", "№"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> list = Coded(c.list, true);
        SortByPrefix(list, c.descending, 3);
        EXPECT_EQ(Coded(list, false), c.sorted);
    }
}

// The literal insertion sort that SortByPrefix must agree with, "_" rule included.
std::vector<std::string> PrefixInsertionSorted(std::vector<std::string> list, bool descending,
                                               size_t prefixLength) {
    for (size_t i = 1; i < list.size(); ++i) {
        for (size_t j = i; j >= 1; --j) {
            // A lone "_" is never moved forward, but others may pass it. The result need not be
            // ordered: in "b", "_", "a" the "a" is not below "_", so it stays last, behind "b". A
            // check for plain order would therefore not do.
            if (list[j] == "_")
                continue;
            const std::string a = list[j].substr(0, prefixLength);
            const std::string b = list[j - 1].substr(0, prefixLength);
            if (descending ? a > b : a < b)
                std::swap(list[j], list[j - 1]);
        }
    }
    return list;
}

TEST(SortByPrefix, AgreesWithTheInsertionSortOnRandomLists) {
    std::mt19937 rng(11);
    // ASCII only, so that the reference may cut bytes for characters.
    const std::vector<std::string> pieces = {"0", "1", "2", "a", "B", "_", "", "00", "10"};
    for (int round = 0; round < 2000; ++round) {
        const size_t n = rng() % 10;
        const bool withUnderscores = round % 2 == 0;
        std::vector<std::string> list;
        for (size_t i = 0; i < n; ++i) {
            // The index is a single digit, as n is at most 9. It tells elements with equal
            // prefixes apart and keeps any element built here from being exactly "_".
            std::string e =
                pieces[rng() % pieces.size()] + pieces[rng() % pieces.size()] + std::to_string(i);
            list.push_back(withUnderscores && rng() % 4 == 0 ? "_" : e);
        }
        for (bool descending : {false, true}) {
            std::vector<std::string> sorted = list;
            SortByPrefix(sorted, descending, 2);
            EXPECT_EQ(sorted, PrefixInsertionSorted(list, descending, 2))
                << testing::PrintToString(list) << (descending ? " descending" : "");
        }
    }
}

}  // namespace
}  // namespace pf
