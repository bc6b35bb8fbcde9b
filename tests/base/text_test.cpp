/*
 * Checks the text helpers on small tables: reading numbers, folding case, trimming, splitting and
 * counting UTF-8 characters. The number reader is also held against the C library on random
 * decimals from a fixed seed, so a failure repeats on the next run.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "base/cp1251.h"
#include "base/utf8.h"

namespace pf {
namespace {

// Blanks are skipped even between digits, so " 2 0 0 3 " gives 2003. Reading stops at the first
// character that cannot continue the number: "1e3" gives 1, for there are no exponents, and text
// with no number gives 0.
TEST(NumberValue, ReadsTheLeadingNumber) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"", 0},        {"abc", 0},     {"2002", 2002}, {" 2 0 0 3 ", 2003},
        {"\t12\n", 12}, {"4.5", 4.5},   {"-3", -3},     {"+7", 7},
        {"12|155", 12}, {"1,5", 1},     {".5", 0.5},    {"5.", 5},
        {"- 4", -4},    {"1.2.3", 1.2}, {"x12", 0},     {"0.1", 0.1},
        {"1e3", 1},     {"  ", 0},      {"-", 0},       {"1 . 5", 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(NumberValue(c.text), c.value);
    }
}

TEST(NumberValue, GivesTheCorrectlyRoundedValueOfLongAndShortNumbers) {
    // Plain numbers take a short way; a leading blank forces the general one. Both must give
    // the double nearest to the decimal text, as the C library reads it.
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> digit(0, 9), length(0, 24);
    for (int k = 0; k < 20000; ++k) {
        std::string text = k % 2 ? "-" : "";
        // At least one digit stands before the point; the fraction may have none, so texts such as
        // "5." occur too.
        for (int n = length(rng) + 1; n > 0; --n)
            text += static_cast<char>('0' + digit(rng));
        if (k % 3 != 0) {
            text += '.';
            for (int n = length(rng); n > 0; --n)
                text += static_cast<char>('0' + digit(rng));
        }
        SCOPED_TRACE(text);
        const double expected = std::strtod(text.c_str(), nullptr);
        ASSERT_EQ(NumberValue(text), expected);
        // The tail "|5" must also end the number without changing it.
        ASSERT_EQ(NumberValue(" " + text + "|5"), expected);
    }
}

// Unlike NumberValue, the whole text must be a number, blanks around it aside. Halves go to the
// even neighbour (2.5 gives 2, 3.5 gives 4), and a number beyond int64_t gives no value.
TEST(WholeNumber, ConvertsOnlyNumbers) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"12", 12},  {" 12 ", 12}, {"-5", -5}, {"2.5", 2},  {"3.5", 4},
        {"2.51", 3}, {"", {}},     {"  ", {}}, {"12a", {}}, {"a", {}},
        {"1 2", {}}, {".", {}},    {"0", 0},   {"+3", 3},   {"99999999999999999999", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WholeNumber(c.text), c.value);
    }
}

TEST(FoldCase, FoldsLatinAndEveryCyrillicLetterOfTheCodePage) {
    // Every capital of Windows-1251 folds to its small letter, and nothing else changes.
    std::string capitals, smalls;
    for (int b = 0xC0; b <= 0xDF; ++b) {
        capitals.push_back(static_cast<char>(b));
        smalls.push_back(static_cast<char>(b + 0x20));
    }
    // These capitals do not lie 0x20 below their small letters, so both strings list them in the
    // same order: A8 pairs with B8.
    capitals += "\x80\x81\x8A\x8C\x8D\x8E\x8F\xA1\xA3\xA5\xA8\xAA\xAF\xB2\xBD";
    smalls += "\x90\x83\x9A\x9C\x9D\x9E\x9F\xA2\xBC\xB4\xB8\xBA\xBF\xB3\xBE";
    EXPECT_EQ(FoldCase(cp1251::Decode(capitals)), cp1251::Decode(smalls));
    EXPECT_EQ(FoldCase(cp1251::Decode(smalls)), cp1251::Decode(smalls));
    EXPECT_EQ(FoldCase("Научна ФАНТАСТИКА, ABC-xyz 12"), "научна фантастика, abc-xyz 12");
    EXPECT_EQ(FoldCase("–—«»№"), "–—«»№");
}

TEST(Trim, OnlyTheSpaceCharacterIsTrimmed) {
    EXPECT_EQ(TrimSpaces("  a b  "), "a b");
    EXPECT_EQ(TrimSpaces("\ta\t"), "\ta\t");
    EXPECT_EQ(TrimSpaces("   "), "");
    EXPECT_EQ(TrimBlanks(" \ta\t "), "a");
}

// Positions and lengths count characters, not bytes: "Иван" is eight bytes but four letters.
TEST(Utf8, CountsAndCutsCharacters) {
    EXPECT_EQ(utf8::Length("Иван"), 4u);
    EXPECT_EQ(utf8::Left("Иван", 2), "Ив");
    EXPECT_EQ(utf8::Left("Ив", 5), "Ив");
    EXPECT_EQ(utf8::Mid("Иван", 1), "ван");
    EXPECT_EQ(utf8::FirstCharBytes("Ив"), 2u);
    EXPECT_EQ(utf8::FirstCharBytes(""), 0u);
}

TEST(Split, KeepsEmptyPieces) {
    EXPECT_EQ(Split("a||b", '|'), (std::vector<std::string_view>{"a", "", "b"}));
    // An empty text is one empty piece, not an empty list.
    EXPECT_EQ(Split("", '|'), (std::vector<std::string_view>{""}));
}

}  // namespace
}  // namespace pf
