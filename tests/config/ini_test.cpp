/*
 * Reading, writing and erasing in INI files are tested on real files in a temporary directory,
 * mostly by comparing whole file contents byte for byte. Files hold Windows-1251, while names and
 * values are passed and returned in UTF-8. There are two ways of reading with different rules:
 * INIRead looks up one key and is lenient, ReadIniSection takes a whole section literally.
 * INIWrite changes one entry per call, and IniDocument must give the same bytes when it collects
 * several changes before saving.
 */
#include "config/ini.h"

#include <gtest/gtest.h>

#include "base/cp1251.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

using test::TempDir;

// The lookup stops at the first section whose name matches: with A in [S] and B in a later [s],
// asking for B gives the default. Quotes go only as a matching pair, and blanks inside them stay,
// so "\" a \"" reads as " a ".
TEST(INIRead, FollowsTheProfileLookupRules) {
    struct Case {
        const char* name;
        std::string file;  // UTF-8, written as Windows-1251
        const char* section;
        const char* key;
        std::string expected;
    } cases[] = {
        {"plain", "[S]\r\nKey=v\r\n", "S", "Key", "v"},
        {"section and key ignore case", "[Settings]\r\nDirSource=x\r\n", "SETTINGS", "dirsource",
         "x"},
        {"cyrillic names ignore case", "[Раздел]\r\nКлюч=стойност\r\n", "РАЗДЕЛ", "ключ",
         "стойност"},
        {"blanks around key, value and inside brackets", "[ \tS \t]\r\n \tKey \t= \t v w \t\r\n",
         "S", "Key", "v w"},
        {"double quotes removed", "[S]\r\nKey=\" a \"\r\n", "S", "Key", " a "},
        {"single quotes removed", "[S]\r\nKey='b'\r\n", "S", "Key", "b"},
        {"unmatched quotes kept", "[S]\r\nKey=\"b'\r\n", "S", "Key", "\"b'"},
        {"first matching section wins", "[S]\r\nA=1\r\n[s]\r\nA=2\r\nB=3\r\n", "S", "B", "def"},
        {"first matching key wins", "[S]\r\nA=1\r\nA=2\r\n", "S", "A", "1"},
        {"lines before the first section are no entries", "A=1\r\n[S]\r\n", "S", "A", "def"},
        {"comment lines are no entries", "[S]\r\n;A=1\r\n", "S", "A", "def"},
        {"lines without = are no entries", "[S]\r\nA\r\nA=2\r\n", "S", "A", "2"},
        {"empty value", "[S]\r\nA=\r\n", "S", "A", ""},
        {"LF-only file", "[S]\nA=1\nB=2", "S", "B", "2"},
        {"CR-only file", "[S]\rA=1\rB=2\r", "S", "B", "2"},
        {"missing key", "[S]\r\nA=1\r\n", "S", "B", "def"},
        {"missing section", "[T]\r\nA=1\r\n", "S", "A", "def"},
        {"value after the second = kept", "[S]\r\nA=b=c\r\n", "S", "A", "b=c"},
        {"a long value whole", "[S]\r\nA=" + std::string(1500, 'x') + "\r\n", "S", "A",
         std::string(1500, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.Write("a.ini", cp1251::Encode(c.file));
        // An expected "def" means that the entry was not found. A key with nothing after its = is
        // found and gives an empty string instead.
        EXPECT_EQ(INIRead(dir.internal("a.ini"), c.section, c.key, "def"), c.expected);
    }
}

TEST(INIRead, DefaultForAMissingFileLosesItsTrailingBlanks) {
    TempDir dir;
    // Just the end of the default is trimmed: the leading blank of " d \t " stays. Reading must
    // not create the file either.
    EXPECT_EQ(INIRead(dir.internal("none.ini"), "S", "A", " d \t "), " d");
    EXPECT_FALSE(dir.Exists("none.ini"));
}

// A replaced entry is written anew as key=value in the caller's spelling: "  a = old ; x" becomes
// "A=new", and the "; x" goes because it was part of the value. The line keeps its own line end,
// so an LF file stays LF. New sections go to the end of the file, after a CR LF if the last line
// had no line end.
TEST(INIWrite, ChangesOnlyWhatItMust) {
    struct Case {
        const char* name;
        std::string before;  // "" with create = true: no file
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    } cases[] = {
        {"creates the file", "", "Settings", "A", "1", "[Settings]\r\nA=1\r\n"},
        {"appends a missing section", "; top\r\n[T]\r\nX=1\r\n", "S", "A", "v",
         "; top\r\n[T]\r\nX=1\r\n[S]\r\nA=v\r\n"},
        {"appends after a last line without line end", "[T]\r\nX=1", "S", "A", "v",
         "[T]\r\nX=1\r\n[S]\r\nA=v\r\n"},
        {"replaces the value on its own line", "[S]\r\n  a = old ; x\r\nB=2\r\n", "s", "A", "new",
         "[S]\r\nA=new\r\nB=2\r\n"},
        {"adds a key after the last entry, before the closing blank line",
         "[S]\r\nA=1\r\n\r\n[T]\r\nB=2\r\n", "S", "C", "3",
         "[S]\r\nA=1\r\nC=3\r\n\r\n[T]\r\nB=2\r\n"},
        {"adds to an empty section", "[S]\r\n[T]\r\n", "S", "C", "3", "[S]\r\nC=3\r\n[T]\r\n"},
        {"keeps comments, spacing and other sections", ";c\r\n[T]\r\n x = 1 \r\n\r\n[S]\r\nA=1\r\n",
         "S", "A", "2", ";c\r\n[T]\r\n x = 1 \r\n\r\n[S]\r\nA=2\r\n"},
        {"keeps LF line ends of other lines", "[S]\nA=1\nB=2\n", "S", "B", "3", "[S]\nA=1\nB=3\n"},
        {"cyrillic value", "", "S", "Автор", "Иван", "[S]\r\nАвтор=Иван\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // No file is written for an empty text, so that INIWrite has to create it.
        if (!c.before.empty())
            dir.Write("a.ini", cp1251::Encode(c.before));
        ASSERT_TRUE(INIWrite(dir.internal("a.ini"), c.section, c.key, c.value).ok());
        EXPECT_EQ(dir.Read("a.ini"), cp1251::Encode(c.after));
        EXPECT_EQ(INIRead(dir.internal("a.ini"), c.section, c.key, "def"), c.value);
    }
}

// Each CR and each LF becomes one space, so CR LF leaves two: "one\r\n[Country]" is stored as "one
// [Country]". This holds for section names and keys as well as for values; otherwise text after
// the break would be read as a header or entry of its own.
TEST(INIWrite, ALineBreakNeverAddsALine) {
    struct Case {
        const char* name;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    } cases[] = {
        {"CR LF in a value", "S", "A", "one\r\n[Country]\r\nbg=x",
         "[S]\r\nA=one  [Country]  bg=x\r\n"},
        {"lone LF and lone CR in a value", "S", "A", "a\nb\rc", "[S]\r\nA=a b c\r\n"},
        {"line break in a key", "S", "A\r\n[T]", "v", "[S]\r\nA  [T]=v\r\n"},
        {"line break in a section name", "S]\n[T", "A", "v", "[S]\r\n[S] [T]\r\nA=v\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.Write("a.ini", "[S]\r\n");
        ASSERT_TRUE(INIWrite(dir.internal("a.ini"), c.section, c.key, c.value).ok());
        EXPECT_EQ(dir.Read("a.ini"), c.after);
        // Whatever was written, the file holds no section it did not hold, and [T] and
        // [Country] read nothing.
        EXPECT_EQ(INIRead(dir.internal("a.ini"), "Country", "bg", "none"), "none");
        EXPECT_EQ(INIRead(dir.internal("a.ini"), "T", "A", "none"), "none");
        // ReadIniSection splits lines by a rule of its own, so it is asked as well as INIRead.
        auto names = ReadIniSection(dir.internal("a.ini"), "Country");
        ASSERT_TRUE(names.ok());
        EXPECT_TRUE(names->empty());
    }
}

TEST(IniDocument, ManyWritesGiveWhatSingleWritesGive) {
    TempDir dir;
    const std::string start = "[S]\r\nA=1\r\n\r\n[T]\r\n";
    dir.Write("one.ini", start);
    dir.Write("many.ini", start);
    auto doc = IniDocument::Load(dir.internal("many.ini"));
    ASSERT_TRUE(doc.ok());
    // The four changes add a key before a blank line, fill an empty section, append a new section
    // and replace an existing value. The first element names std::tuple because the bare braces
    // after it have no type to deduce from.
    for (auto [s, k, v] :
         {std::tuple{"S", "B", "2"}, {"T", "C", "3"}, {"U", "D", "4"}, {"S", "A", "5"}}) {
        ASSERT_TRUE(INIWrite(dir.internal("one.ini"), s, k, v).ok());
        doc->Set(s, k, v);
    }
    ASSERT_TRUE(doc->Save(dir.internal("many.ini")).ok());
    EXPECT_EQ(dir.Read("many.ini"), dir.Read("one.ini"));
}

// Unlike INIRead, this takes lines literally: blanks stay in key and value, a ";" line with an =
// is an entry, and a lone LF does not end a line. Of "a=b=c" it keeps "b", where INIRead gives
// "b=c". The section ends at an empty line or at a line that starts with "[" after any blanks,
// even when the bracket is never closed.
TEST(ReadIniSection, ReadsEntryLinesUpToTheFirstEmptyLine) {
    struct Case {
        const char* name;
        std::string file;
        ReplacementTable expected;
    } cases[] = {
        {"entries", "[N]\r\na=b\r\nc=d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"ends at the first empty line", "[N]\r\na=b\r\n\r\nc=d\r\n", {{"a", "b"}}},
        {"ends at the next header", "[N]\r\na=b\r\n[M]\r\nc=d", {{"a", "b"}}},
        {"header followed by an empty line", "[N]\r\n\r\na=b\r\n", {}},
        {"header on the last line", "x=y\r\n[N]", {}},
        {"header in another case", "[n]\r\na=b\r\n", {{"a", "b"}}},
        {"blanks around the brackets and the name", " [ N ] \r\na=b\r\n", {{"a", "b"}}},
        {"ends at a line that opens no section", "[N]\r\na=b\r\n [M\r\nc=d\r\n", {{"a", "b"}}},
        {"a second section of the name is not read", "[N]\r\na=b\r\n[n]\r\nc=d\r\n", {{"a", "b"}}},
        {"two = give the text between them", "[N]\r\na=b=c\r\n", {{"a", "b"}}},
        {"spaces stay part of key and value", "[N]\r\n a = b \r\n", {{" a ", " b "}}},
        {"comment with = is an entry", "[N]\r\n;x=y\r\n", {{";x", "y"}}},
        {"only CR LF splits", "[N]\r\na=b\nc=d\r\n", {{"a", "b\nc"}}},
        {"no section", "[M]\r\na=b\r\n", {}},
        {"last line without line end", "[N]\r\na=b", {{"a", "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.Write("a.ini", cp1251::Encode(c.file));
        auto table = ReadIniSection(dir.internal("a.ini"), "N");
        ASSERT_TRUE(table.ok()) << table.error().description;
        EXPECT_EQ(*table, c.expected);
    }
}

TEST(ReadIniSection, LineWithoutEqualsFails) {
    TempDir dir;
    // The comment line has no =, and that fails the whole read, although a=b before it is a good
    // entry. The caller gets an error and not a partial table.
    dir.Write("a.ini", "[N]\r\na=b\r\n; comment\r\n");
    auto table = ReadIniSection(dir.internal("a.ini"), "N");
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().number, 9);
}

TEST(ReadIniSection, MissingFileGivesNothingAndCreatesNothing) {
    TempDir dir;
    auto table = ReadIniSection(dir.internal("none.ini"), "N");
    // A missing file counts as a section without entries, not as an error.
    ASSERT_TRUE(table.ok());
    EXPECT_TRUE(table->empty());
    EXPECT_FALSE(dir.Exists("none.ini"));
}

// Erasing stops at the first empty line or the next header. Without withHeader, the header keeps
// its spelling and the closing empty line stays; with it, both go. A file that changes gets a CR
// LF after its last line if it had none, while one with nothing to erase keeps its exact bytes, so
// "[T]\r\nx=y" still ends without a line end.
TEST(EraseIniSection, RemovesTheEntriesAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::string before;
        bool withHeader;
        std::string after;
    } cases[] = {
        {"entries go, header and the rest stay", "[Label]\r\n1=a\r\n2=b\r\n\r\n[Type]\r\nx=y",
         false, "[Label]\r\n\r\n[Type]\r\nx=y\r\n"},
        {"with header the closing empty line goes too",
         "[A]\r\nq=1\r\n[Label]\r\n1=a\r\n\r\n[Type]\r\nx=y\r\n", true,
         "[A]\r\nq=1\r\n[Type]\r\nx=y\r\n"},
        {"ends before the next header", "[Label]\r\n1=a\r\n[Type]\r\nx=y", false,
         "[Label]\r\n[Type]\r\nx=y\r\n"},
        {"entries to the end of the file", "[T]\r\n[Label]\r\n1=a\r\n2=b", false,
         "[T]\r\n[Label]\r\n"},
        {"a header in another case, as INIWrite finds it", "[ label ]\r\n1=a\r\n\r\n[Type]", false,
         "[ label ]\r\n\r\n[Type]\r\n"},
        {"no section: unchanged", "[T]\r\nx=y", false, "[T]\r\nx=y"},
        {"empty section: unchanged", "[Label]\r\n\r\n[T]\r\n", false, "[Label]\r\n\r\n[T]\r\n"},
        {"a file that ends in CR LF keeps its end", "[Label]\r\n1=a\r\n\r\n", false,
         "[Label]\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.Write("a.ini", c.before);
        ASSERT_TRUE(EraseIniSection(dir.internal("a.ini"), "Label", c.withHeader).ok());
        EXPECT_EQ(dir.Read("a.ini"), c.after);
    }
}

}  // namespace
}  // namespace pf
