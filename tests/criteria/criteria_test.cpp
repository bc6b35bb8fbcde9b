#include "criteria/criteria.h"

#include <gtest/gtest.h>

#include <random>

#include "base/cp1251.h"
#include "base/text.h"
#include "criteria/folded_text.h"
#include "support/criterion_reference.h"

namespace pf {
namespace {

using test::MatchCriterion;
using test::TextCoding;

constexpr bool kText = false;
constexpr bool kNumeric = true;

struct MatchCase {
    const char* criterion;
    bool numeric;
    const char* cell;
    bool result;
};

// The matcher, on a UTF-8 text and on the table's Windows-1251 cells (which hold no other
// letters), and the plain reference must give the expected result for every case.
void ExpectBothForms(const MatchCase& c) {
    SCOPED_TRACE(testing::Message() << "criterion [" << c.criterion << "] cell [" << c.cell << "] "
                                    << (c.numeric ? "numeric" : "text"));
    std::string cell = c.cell, criterion = c.criterion;
    EXPECT_EQ(MatchCriterion(cell, criterion, c.numeric), c.result);
    const CompiledCriterion compiled(c.criterion, c.numeric);
    EXPECT_EQ(compiled.MatchesText(c.cell), c.result);
    if (const auto stored = cp1251::EncodeExact(c.cell)) {
        EXPECT_EQ(compiled.Matches(*stored), c.result);
    }
}

TEST(Criteria, WorkedExamples) {
    const MatchCase cases[] = {
        {"марс, космос", kText, "Полет до Марс", true},
        {"марс ! космос", kText, "Космос", true},
        {"марс, космос", kText, "Луна", false},
        {"фантастика", kText, "научна фантастика|хумор", true},
        {"фантастика & хумор", kText, "научна фантастика|хумор", true},
        {"фантастика & хумор", kText, "научна фантастика", false},
        {"фантастика & хумор ! религия", kText, "религия|научна фантастика", true},
        {"роман, повест", kText, "разказ", false},
        {"*", kText, "хумор", true},
        {"*", kText, "", false},
        {"марс,", kText, "Луна", true},
        {"", kText, "", true},
        {"1992, 1993, 2001-2003", kNumeric, "2002", true},
        {"1992, 1993, 2001-2003", kNumeric, "1995", false},
        {"15, 20, 56, 151-160", kNumeric, "155|12", true},
        {"15, 20, 56, 151-160", kNumeric, "12|155", false},
        {"0, 4-6", kNumeric, "", true},
        {"0, 4-6", kNumeric, "4.5", true},
        {"0.1-4", kNumeric, "0", false},
        {"1,5", kNumeric, "1.5", false},
        {"2001 - 2003", kNumeric, "2003", true},
        {"1990-2000 & 1995-2005", kNumeric, "1997", true},
        {"1990-2000 & 1995-2005", kNumeric, "2003", false},
        {"1990,", kNumeric, "", true},
        {"*", kNumeric, "0", true},
        {"*", kNumeric, "", false},
        // A letter Windows-1251 lacks is in no cell, not even where the file has a "?".
        {"ѝ", kText, "Какво?", false},
        {"Какво ѝ", kText, "Какво ?", false},
    };
    for (const auto& c : cases)
        ExpectBothForms(c);
}

TEST(Criteria, EdgeCases) {
    const MatchCase cases[] = {
        // Only spaces: no groups, so it holds for every cell, empty or not.
        {"   ", kText, "", true},
        {"   ", kText, "хумор", true},
        {"   ", kNumeric, "5", true},
        // Only separators: empty alternatives, which hold for any non-empty cell.
        {",", kText, "хумор", true},
        {",", kText, "", false},
        {"&", kText, "хумор", true},
        {"&", kText, "", false},
        {"! & |", kText, "x", true},
        // "*" alone, spaces around it, stands for any value; with others it is a character.
        {"  *  ", kText, "хумор", true},
        {"  *  ", kNumeric, "", false},
        {"*, марс", kText, "хумор", false},
        {"*, марс", kText, "звезда *", true},
        {"* & хумор", kText, "хумор", false},
        {"**", kText, "хумор", false},
        // Case is ignored for Cyrillic (Ё included) and Latin letters.
        {"ФАНТАСТИКА", kText, "научна фантастика", true},
        {"фантастика", kText, "НАУЧНА ФАНТАСТИКА", true},
        {"ёж", kText, "ЁЖКО", true},
        {"Sci-Fi", kText, "sci-fi", true},
        {"ѝ", kText, "Ѝ", true},
        {"а", kText, "б", false},
        // Inner spaces belong to the alternative; only spaces around it go.
        {"научна фантастика", kText, "научна  фантастика", false},
        {"  научна фантастика  ,", kText, "Научна фантастика", true},
        // Tabs are not trimmed.
        {"\tмарс", kText, "марс", false},
        {"марс", kText, "\tмарс", true},
        // In text mode a dash is ordinary text.
        {"2001-2003", kText, "2002", false},
        {"sci-fi", kText, "Sci-Fi", true},
        // "|" in a criterion separates alternatives, so no alternative spans two values.
        {"ка|ху", kText, "фантастика|хумор", true},
        {"ка ху", kText, "фантастика|хумор", false},
        {"ка ху", kText, "фантастика ху", true},
        // Numbers: non-numeric cells read as 0, blanks inside are skipped, "." only.
        {"0", kNumeric, "няма", true},
        {"0", kNumeric, "   ", true},
        {"0", kNumeric, "0.0", true},
        {"0", kNumeric, "1", false},
        {"1 9 9 2", kNumeric, "1992", true},
        {"2003", kNumeric, " 2 0 0 3 ", true},
        {"4.5", kNumeric, "4,5", false},
        // Missing ends read as 0; pieces between the first and last dash are ignored.
        {"-5", kNumeric, "3", true},
        {"-5", kNumeric, "-1", false},
        {"5-", kNumeric, "5", false},
        {"5-", kNumeric, "0", false},
        {"1-99-3", kNumeric, "2", true},
        {"1-99-3", kNumeric, "50", false},
        {"6-4", kNumeric, "5", false},
        {"0.1-4", kNumeric, "4", true},
        {"0.1-4", kNumeric, "0.1", true},
        {"0.1-4", kNumeric, "4.01", false},
        // An empty numeric group still has one alternative, the number 0.
        {"5 & ", kNumeric, "5", false},
        {"0 & ", kNumeric, "", true},
    };
    for (const auto& c : cases)
        ExpectBothForms(c);
}

// The country picker writes its entries back in the form the language reads, and the rebuild
// joins nationalities so: the rewritten criterion means what the typed one means.
TEST(Criteria, TheNormalizedCriterionIsTheOneTheLanguageReads) {
    struct Case {
        const char* criterion;
        const char* cell;
        bool numeric;
        const char* normalized;
    } cases[] = {
        {"  марс ! космос,луна  ", "  Полет до Марс  ", kText, "марс | космос|луна"},
        {"1990, 2000-2003 ! 5", " 2001 ", kNumeric, "1990| 2000-2003 | 5"},
        {" ,!, ", "\tx\t", kText, "|||"},
        {"    ", "    ", kText, ""},
        {"a&b", "ab", kText, "a&b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.criterion);
        std::string normalized = c.criterion;
        NormalizeCriterion(normalized);
        EXPECT_EQ(normalized, c.normalized);
        const bool result = CompiledCriterion(c.criterion, c.numeric).MatchesText(c.cell);
        EXPECT_EQ(CompiledCriterion(normalized, c.numeric).MatchesText(c.cell), result);
        std::string again = normalized;
        NormalizeCriterion(again);
        EXPECT_EQ(again, normalized);
        // The reference rewrites its criterion the same way.
        std::string cell = c.cell, criterion = c.criterion;
        EXPECT_EQ(MatchCriterion(cell, criterion, c.numeric), result);
        EXPECT_EQ(criterion, normalized);
    }
}

// Random texts over an alphabet rich in the characters that matter: separators, spaces, digits,
// dots, dashes and letters in both cases.
std::string RandomText(std::mt19937& rng, size_t maxLength) {
    static const std::vector<std::string> alphabet = {
        "а", "А", "ф", "Ф", "ё", "Ё", "я", "Я", "ѝ", "Ѝ", "ґ", "Ґ", "a", "A", "z",  "Z", "?",
        " ", " ", "!", ",", "|", "&", "-", "*", ".", "0", "1", "2", "5", "9", "\t", "+"};
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string s;
    for (size_t n = length(rng); n > 0; --n)
        s += alphabet[pick(rng)];
    return s;
}

TEST(Criteria, CompiledFormAgreesOnGeneratedInputs) {
    std::mt19937 rng(20240607);
    for (int i = 0; i < 20000; ++i) {
        const bool numeric = i % 2 == 1;
        // Long criteria fill more than one search bank.
        const std::string criterion = RandomText(rng, i % 4 < 2 ? 8 : 48);
        // A cell as the table holds it: a character Windows-1251 lacks was stored as "?".
        const std::string stored = cp1251::Encode(RandomText(rng, 12));
        std::string cell = cp1251::Decode(stored);
        const CompiledCriterion compiled(criterion, numeric);
        const bool fast = compiled.Matches(stored);
        std::string criterionCopy = criterion;
        const bool reference = MatchCriterion(cell, criterionCopy, numeric);
        ASSERT_EQ(fast, reference) << "criterion [" << criterion << "] cell [" << cell << "] "
                                   << (numeric ? "numeric" : "text");
        // A typed text may hold letters the catalogue cannot, in the criterion too.
        std::string typed = RandomText(rng, 12);
        const bool typedMatch = compiled.MatchesText(typed);
        criterionCopy = criterion;
        ASSERT_EQ(typedMatch, MatchCriterion(typed, criterionCopy, numeric))
            << "criterion [" << criterion << "] text [" << typed << "] "
            << (numeric ? "numeric" : "text");
    }
}

TEST(FoldedText, SearchEqualsSearchInTheFoldedCopy) {
    // Windows-1251 bytes: capitals and small letters of every kind the code page has (Latin,
    // Cyrillic, the letters above 0x80 outside А to я), and bytes that fold to nothing.
    const char bytes[] = {'\xC0', '\xE0', '\xDF', '\xFF', '\xA8', '\xB8', '\x80',
                          '\x90', '\x81', '\x83', '\xA5', '\xB4', '\xA1', '\xA2',
                          '\x98', '\xA0', 'A',    'a',    'Z',    ' '};
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> pick(0, sizeof bytes - 1);
    auto random = [&](size_t maxLength) {
        std::string s(std::uniform_int_distribution<size_t>(0, maxLength)(rng), ' ');
        for (char& c : s)
            c = bytes[pick(rng)];
        return s;
    };
    for (int i = 0; i < 50000; ++i) {
        // Short texts, and long ones that the search takes in blocks.
        const std::string text = random(i % 3 == 0 ? 80 : 10);
        const std::string needle = cp1251::Fold(random(3));
        const std::string folded = cp1251::Fold(text);
        ASSERT_EQ(ContainsIgnoringCase(text, needle), folded.find(needle) != std::string::npos)
            << testing::PrintToString(text) << " " << testing::PrintToString(needle);
        const std::string raw = random(3);
        ASSERT_EQ(ContainsIgnoringCase(text, raw),
                  folded.find(cp1251::Fold(raw)) != std::string::npos)
            << testing::PrintToString(text) << " " << testing::PrintToString(raw);
        // The rebuild's use of the language, a criterion of the file's bytes on the file's
        // bytes, as on the decoded texts.
        std::string bytesCell = text, bytesCriterion = raw, textCell = cp1251::Decode(text),
                    textCriterion = cp1251::Decode(raw);
        const bool decoded = MatchCriterion(textCell, textCriterion, false);
        ASSERT_EQ(MatchCriterion(bytesCell, bytesCriterion, false, TextCoding::Cp1251), decoded)
            << testing::PrintToString(text) << " " << testing::PrintToString(raw);
        ASSERT_EQ(CompiledCriterion(cp1251::Decode(raw), false).Matches(text), decoded)
            << testing::PrintToString(text) << " " << testing::PrintToString(raw);
        for (size_t pos = 0; pos <= text.size(); ++pos) {
            ASSERT_EQ(FoldedEqualAt(text, pos, needle),
                      folded.compare(pos, needle.size(), needle) == 0 &&
                          pos + needle.size() <= folded.size())
                << testing::PrintToString(text) << " " << testing::PrintToString(needle) << " at "
                << pos;
        }
        // The compiled criterion, too, against the decoded texts.
        std::string criterion = cp1251::Decode(needle), cell = cp1251::Decode(text);
        ASSERT_EQ(CompiledCriterion(criterion, false).Matches(text),
                  MatchCriterion(cell, criterion, false))
            << testing::PrintToString(text) << " " << testing::PrintToString(needle);
    }
}

TEST(Criteria, LargeCriteriaAgreeToo) {
    // More than 64 needle bytes, a needle of more than 64 bytes, more than 64 groups.
    std::string many, groups;
    for (int k = 0; k < 30; ++k)
        many += (k ? "," : "") + std::string("слово") + std::to_string(k);
    const std::string longNeedle = "Научна фантастика и още нещо много дълго за търсене";
    for (int k = 0; k < 70; ++k)
        groups += (k ? "&" : "") + std::string(k % 2 ? "а" : "Б");
    const MatchCase cases[] = {
        {many.c_str(), kText, "СЛОВО29", true},
        {many.c_str(), kText, "слово 3", false},
        {longNeedle.c_str(), kText, "научна фантастика и още нещо много дълго за търсене!", true},
        {longNeedle.c_str(), kText, "научна фантастика и още нещо много дълго за търс", false},
        {groups.c_str(), kText, "БАБА", true},
        {groups.c_str(), kText, "ааа", false},
        {groups.c_str(), kText, "бебе", false},
    };
    for (const auto& c : cases)
        ExpectBothForms(c);
}

}  // namespace
}  // namespace pf
