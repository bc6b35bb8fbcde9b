/*
 * Checks the conversion between Windows-1251 bytes and UTF-8 in both directions. Fixed tables pin
 * down single characters and the question mark that stands for what has no byte. Two randomized
 * tests then compare the whole-string functions with a plain loop over CodePointOf or ByteOf, so
 * those two and the utf8 helpers serve as the reference.
 */
#include "base/cp1251.h"

#include <gtest/gtest.h>

#include <random>

#include "base/utf8.h"

namespace pf {
namespace {

TEST(Cp1251, EveryByteSurvivesDecodeAndEncode) {
    std::string all;
    // The counter is an int because a char could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string utf8 = cp1251::Decode(all);
    EXPECT_EQ(utf8.size(), cp1251::DecodedSize(all));
    EXPECT_EQ(cp1251::Encode(utf8), all);
}

// A round trip alone would also pass with two letters swapped in both directions; these pairs fix
// which byte belongs to which character.
TEST(Cp1251, KnownCharacters) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"ascii", "abc XYZ 123", "abc XYZ 123"},
        {"cyrillic capitals and smalls", "\xC0\xDF\xE0\xFF", "АЯая"},
        {"yo", "\xA8\xB8", "Ёё"},
        {"ukrainian and serbian letters", "\xA5\xB4\xAA\xBA\xB2\xB3\xAF\xBF\xA3\xBC", "ҐґЄєІіЇїЈј"},
        {"punctuation", "\x96\x97\x84\x93\x94\xAB\xBB\xB9", "–—„“”«»№"},
        {"unassigned byte keeps its value", "\x98", "\xC2\x98"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cp1251::Decode(c.bytes), c.utf8);
        EXPECT_EQ(cp1251::Encode(c.utf8), c.bytes);
    }
}

// One mark stands for a whole character, not for each of its bytes: the emoji takes four bytes in
// UTF-8 and gives a single "?". This way is not reversible, so only Encode is checked.
TEST(Cp1251, CharactersWithoutAByteBecomeQuestionMarks) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string bytes;
    } cases[] = {
        {"greek", "αβ", "??"},
        {"chinese", "书", "?"},
        {"emoji", "a😀b", "a?b"},
        {"broken sequence", "a\xD0", "a?"},
        {"stray continuation byte", "\x80x", "?x"},
        {"latin with accents", "é", "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cp1251::Encode(c.utf8), c.bytes);
    }
}

// The block decoder must agree with decoding one character at a time on every mix of ASCII,
// Cyrillic letters and other high bytes, at every length and alignment.
TEST(Cp1251, BlockDecodingAgreesWithCharacterByCharacter) {
    // The fixed seed gives the same strings on every run, so a failure can be repeated.
    std::mt19937 rng(11);
    const std::string pools[] = {"ab \t\r\n", "\xC0\xD5\xEF\xF0\xFF\xE0",
                                 "\x80\x98\xA8\xB8\x96\xB9"};
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        const size_t n = rng() % 40;
        for (size_t i = 0; i < n; ++i) {
            // The second number is drawn only when the first is 4 or more: about 40% ASCII, 48%
            // letters (0.6 * 0.8) and 12% other bytes.
            const std::string& pool = pools[(rng() % 10) < 4 ? 0 : (rng() % 10) < 8 ? 1 : 2];
            bytes.push_back(pool[rng() % pool.size()]);
        }
        std::string expected;
        // Taken as unsigned, since a plain char may be signed and would make bytes from 0x80 up
        // negative.
        for (unsigned char b : bytes)
            utf8::Append(expected, cp1251::CodePointOf(b));
        ASSERT_EQ(cp1251::Decode(bytes), expected) << testing::PrintToString(bytes);
        ASSERT_EQ(cp1251::DecodedSize(bytes), expected.size()) << testing::PrintToString(bytes);
    }
}

// The encoder's quick ways for ASCII runs and Cyrillic letters must give what decoding one
// character at a time gives, also on broken sequences next to them.
TEST(Cp1251, BlockEncodingAgreesWithCharacterByCharacter) {
    std::mt19937 rng(12);
    // Pieces can join into new characters: "\xD1" followed by "\x80" is the valid letter "р", byte
    // 0xF0, while each alone is broken. "ѐ" (U+0450) comes right after "я" (U+044F) but has no
    // byte, so it tests the end of the letter range.
    const std::string pieces[] = {"a",
                                  "Zz 9",
                                  "\t",
                                  "Ж",
                                  "я",
                                  "Р",
                                  "р",
                                  "ѐ",
                                  "Ё",
                                  "ё",
                                  "Ґ",
                                  "–",
                                  "№",
                                  "€",
                                  "\xC2\x98",
                                  "é",
                                  "😀",
                                  "\xD0",
                                  "\xD1",
                                  "\x80",
                                  "\xC1\x81",
                                  "\xED\xA0\x80",
                                  "\xF7\xBF\xBF\xBF"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (size_t k = rng() % 24; k > 0; --k)
            text += pieces[rng() % std::size(pieces)];
        std::string expected;
        for (size_t i = 0; i < text.size();) {
            const utf8::Decoded d = utf8::DecodeAt(text, i);
            const int b = d.valid ? cp1251::ByteOf(d.codePoint) : -1;
            expected.push_back(b < 0 ? '?' : static_cast<char>(b));
            // A broken sequence also moves on by its own length, which sets how many marks it
            // gives.
            i += d.length;
        }
        // The text already in out must stay as it was, with the encoded bytes put after it.
        std::string out = "до";
        cp1251::EncodeAppend(text, out);
        ASSERT_EQ(out, "до" + expected) << testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace pf
