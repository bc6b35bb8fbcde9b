/*
 * Checks the text functions that turn a filled-in name into one fit for a path: replacing text,
 * applying a table of replacements, removing control characters, shortening path parts and making
 * dot parts harmless as names. CutPathParts returns its result, while the others change the string
 * they are given. The tests run them one at a time, so they set no order between them. Texts are
 * UTF-8, and many cases guard against treating single bytes as letters.
 */
#include "naming/cleanup.h"

#include <gtest/gtest.h>

namespace pf {
namespace {

std::string Repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(ReplaceAll, RepeatsUntilNoneIsLeftAndAlwaysEnds) {
    // Passes repeat while the text still holds find: four spaces become two and then one, and
    // removing the inner part of the nested tag makes a new one that goes in the next pass. A
    // replacement that itself holds find gets a single pass, as it would otherwise grow without
    // end.
    struct Case {
        const char* name;
        std::string text, find, replacement, expected;
    } cases[] = {
        {"four spaces", "a    b", "  ", " ", "a b"},
        {"nothing found", "abc", "x", "y", "abc"},
        {"spaces to underscores", "Име Фамилия - Заглавие", " ", "_", "Име_Фамилия_-_Заглавие"},
        {"four backslashes", "a\\\\\\\\b", "\\\\", "\\", "a\\b"},
        {"occurrences do not overlap", "aaa", "aa", "b", "ba"},
        {"last byte alone is no match", "bbab", "ab", "X", "bbX"},
        {"letters sharing their last byte", "Јшш", "ш", "sh", "Јshsh"},
        {"match at both ends", "ab-ab", "ab", "", "-"},
        {"a pass rebuilds the text", "<<A>A>", "<A>", "", ""},
        {"empty find", "abc", "", "x", "abc"},
        {"replacement holding find is put in once", "x<T>y<T>", "<T>", "[<T>]", "x[<T>]y[<T>]"},
        {"replacement equal to find", "<T>", "<T>", "<T>", "<T>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        const std::string& result = ReplaceAll(text, c.find, c.replacement);
        EXPECT_EQ(result, c.expected);
        // The result must be the caller's own string, changed in place, not a copy.
        EXPECT_EQ(&result, &text);
    }
}

TEST(ApplyReplacements, PairsRunInTableOrderOncePerPair) {
    // A pair sees what the pairs before it produced, so the order of rows matters: sh turns into
    // zh only if the pair for s comes later. Unlike ReplaceAll, a pair makes one pass, so four
    // letters a become two and not one.
    struct Case {
        const char* name;
        ReplacementTable table;
        std::string text, expected;
    } cases[] = {
        {"later pair sees earlier result", {{"ш", "sh"}, {"s", "z"}}, "ш", "zh"},
        {"opposite order", {{"s", "z"}, {"ш", "sh"}}, "ш", "sh"},
        {"capital pair", {{"Ш", "Sh"}, {"Щ", "Sht"}}, "Щ", "Sht"},
        {"case matters", {{"Ш", "Sh"}, {"Щ", "Sht"}}, "щ", "щ"},
        {"one pass per pair", {{"aa", "a"}}, "aaaa", "aa"},
        {"longer than the text", {{"абв", "x"}}, "аб", "аб"},
        {"empty from changes nothing", {{"", "x"}, {"б", "b"}}, "аба", "аbа"},
        {"no rows", {}, "Заглавие", "Заглавие"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        ApplyReplacements(text, c.table);
        EXPECT_EQ(text, c.expected);
    }
}

// Whatever a template's own text or a hand-edited table brings in: C0, DEL and C1 controls
// never stay in a name; the letters beside them, and characters just above C1, do.
TEST(ReplaceControlCharacters, LeavesNoC0OrC1ControlInAName) {
    // Tab, line breaks and NEL become a space, so words stay apart; the other controls vanish. The
    // C1 controls take two bytes in UTF-8, the first being C2, so a C2 with nothing after it must
    // be left alone. The text with NUL needs its length of 8, or it would end at that byte.
    const struct {
        const char* name;
        std::string text, expected;
    } cases[] = {
        {"none", "Име Фамилия", "Име Фамилия"},
        {"line breaks and tab", "a\tb\nc\rd", "a b c d"},
        {"NUL, ESC and DEL", std::string("x\0y\x1b[2J\x7f", 8), "xy[2J"},
        {"U+0098, the index's byte 0x98", "Кла\u0098денец", "Кладенец"},
        {"NEL breaks a line", "a\u0085b", "a b"},
        {"CSI and the ends of C1", "\u009b31mчервено\u0080\u009f", "31mчервено"},
        {"only controls", "\u0080\x01", ""},
        {"just above C1", "\u00a0не\u00e9\u00ff", "\u00a0не\u00e9\u00ff"},
        {"a lone C2 at the end", "a\xc2", "a\xc2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        ReplaceControlCharacters(text);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(CutPathParts, KeepsEveryPartToOneHundredCharacters) {
    // This letter takes two bytes in UTF-8: the 300 bytes are cut to 200, which is 100 characters,
    // and never in the middle of a letter.
    const std::string name150 = Repeat("ж", 150);
    const std::string name100 = Repeat("ж", 100);
    struct Case {
        const char* name;
        std::string path, expected;
    } cases[] = {
        {"long file name", "D:\\Цел\\" + name150, "D:\\Цел\\" + name100},
        {"long middle part", "a\\" + Repeat("b", 120) + "\\c", "a\\" + Repeat("b", 100) + "\\c"},
        {"short parts unchanged", "D:\\Цел\\" + name100, "D:\\Цел\\" + name100},
        {"doubled backslash kept", "a\\\\b", "a\\\\b"},
        {"leading and trailing backslash", "\\a\\", "\\a\\"},
        {"no backslash is one part", name150, name100},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CutPathParts(c.path), c.expected);
    }
}

TEST(NeutraliseDotParts, DotPartsBetweenEitherSlashBecomeUnderscores) {
    // Only a part that is exactly one or two dots is changed, a dot for an underscore, so the
    // length stays the same. Three dots, and dots beside other characters, are ordinary names.
    struct Case {
        std::string name, expected;
    } cases[] = {
        {"..", "__"},
        {".", "_"},
        {"..\\..\\x", "__\\__\\x"},
        {"a\\.\\b", "a\\_\\b"},
        {"a/../../etc/passwd", "a/__/__/etc/passwd"},
        {"\\..", "\\__"},
        {"...", "..."},
        {"a..b\\.c\\d.", "a..b\\.c\\d."},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        NeutraliseDotParts(name);
        EXPECT_EQ(name, c.expected);
    }
}

}  // namespace
}  // namespace pf
