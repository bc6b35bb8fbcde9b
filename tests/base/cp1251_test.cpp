#include "base/cp1251.h"

#include <gtest/gtest.h>

namespace pf {
namespace {

TEST(Cp1251, EveryByteSurvivesDecodeAndEncode) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string utf8 = cp1251::Decode(all);
    EXPECT_EQ(utf8.size(), cp1251::DecodedSize(all));
    EXPECT_EQ(cp1251::Encode(utf8), all);
}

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

}  // namespace
}  // namespace pf
