#include "config/saved_filters.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/cp1251.h"
#include "config/ini.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

Criteria Sample(std::string label, bool serieAll) {
    Criteria c;
    c.label = std::move(label);
    c.year = "1950-1970";
    c.authorNot = "  Стоев";  // blanks at the ends must come back
    c.title = "Jürgen";       // no Windows-1251 letter for ü
    c.serieAll = serieAll;
    c.dateAddedBegin = "01.02.2003";
    return c;
}

// The criteria of a filter that must read; a failure shows why it did not.
Criteria Found(const SavedFilters& filters, std::string_view name) {
    const auto found = filters.Find(name);
    EXPECT_TRUE(found.ok()) << name << ": " << found.error().description;
    return found.ok() ? *found : Criteria{};
}

Result<SavedFilters> LoadFrom(const test::TempDir& dir, std::string_view text) {
    dir.Write(kFiltersFileName, cp1251::Encode(text));
    return SavedFilters::Load(dir.internal());
}

TEST(SavedFilters, AreKeptInTheirOwnFileAndReadBackWhole) {
    test::TempDir dir;
    {
        auto filters = SavedFilters::Load(dir.internal());
        ASSERT_TRUE(filters.ok());
        EXPECT_TRUE(filters->Names().empty()) << "no file: no filters";
        ASSERT_TRUE(filters->Save("Фантастика 1950", Sample("фантастика", true)).ok());
        ASSERT_TRUE(filters->Save(" Хумор ", Sample("хумор", false)).ok());
        // Saving under a name that is there (in any case) replaces that filter.
        ASSERT_TRUE(filters->Save("фантастика 1950", Sample("научна фантастика", true)).ok());
    }
    auto filters = SavedFilters::Load(dir.internal());
    ASSERT_TRUE(filters.ok());
    EXPECT_EQ(filters->Names(), (std::vector<std::string>{"Фантастика 1950", "Хумор"}));
    EXPECT_EQ(Found(*filters, "Фантастика 1950"), Sample("научна фантастика", true));
    EXPECT_EQ(Found(*filters, "ХУМОР"), Sample("хумор", false));
    EXPECT_EQ(filters->Find("Нищо").error(), FilterNotSaved("Нищо"));

    const std::string bytes = dir.Read(kFiltersFileName);
    const std::string text = cp1251::Decode(bytes);
    EXPECT_NE(text.find("[Фантастика 1950]\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Label=научна фантастика\r\n"), std::string::npos);
    EXPECT_NE(text.find("SerieAll=1\r\n"), std::string::npos);
    EXPECT_EQ(text.find('\n', 0), text.find("\r\n", 0) + 1) << "CR LF line ends";
    EXPECT_EQ(cp1251::Encode(text), bytes) << "Windows-1251 throughout";
}

TEST(SavedFilters, RenameAndRemoveRefuseWhatWouldLoseAFilter) {
    test::TempDir dir;
    auto filters = SavedFilters::Load(dir.internal());
    ASSERT_TRUE(filters.ok());
    ASSERT_TRUE(filters->Save("Първи", Sample("а", false)).ok());
    ASSERT_TRUE(filters->Save("Втори", Sample("б", false)).ok());
    const std::string before = dir.Read(kFiltersFileName);

    struct Case {
        const char* name;
        std::function<Status()> change;
    };
    const Case refused[] = {
        {"rename onto a taken name", [&] { return filters->Rename("Първи", "втори"); }},
        {"rename of a missing one", [&] { return filters->Rename("Трети", "Четвърти"); }},
        {"rename to an empty name", [&] { return filters->Rename("Първи", "  "); }},
        {"remove of a missing one", [&] { return filters->Remove("Трети"); }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.change().ok());
        EXPECT_EQ(dir.Read(kFiltersFileName), before) << "the file is left as it was";
    }

    ASSERT_TRUE(filters->Rename("Първи", "Нов").ok());
    ASSERT_TRUE(filters->Remove("Втори").ok());
    auto reread = SavedFilters::Load(dir.internal());
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(reread->Names(), std::vector<std::string>{"Нов"});
    EXPECT_EQ(Found(*reread, "Нов"), Sample("а", false));
}

TEST(SavedFilters, NamesTheFileCanHold) {
    const struct {
        std::string name;
        std::string kept;  // empty: refused
    } cases[] = {
        {"Романи", "Романи"},
        {"  с интервали  ", "с интервали"},
        {"", ""},
        {"   ", ""},
        {"a]b", ""},
        {"[a", ""},
        {"ред\nдруг", ""},
        {"Jürgen", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kept = CheckFilterName(c.name);
        EXPECT_EQ(kept.ok(), !c.kept.empty());
        if (kept.ok()) {
            EXPECT_EQ(*kept, c.kept);
        }
    }
}

// Every reader of section headers (single values, whole sections, the filters file) reads a
// header line alike: the same name, the same spellings that reach it, and a line that ends the
// section before it.
TEST(SectionHeaders, ReadAlikeByEveryReader) {
    const struct {
        std::string header;
        std::optional<std::string> name;  // none: the line opens no section
        std::vector<std::string> alsoBy;  // other spellings that reach it
        std::vector<std::string> notBy;
    } cases[] = {
        {"[a]b]", "a]b", {"A]B", " a]b "}, {"a", "b"}},
        {"[ Петров ]", "Петров", {"петров", " ПЕТРОВ "}, {"Петр"}},
        {" \t[Раздел]\t ", "Раздел", {"РАЗДЕЛ"}, {}},
        {"[Раздел] ; бележка", "Раздел", {}, {"Раздел] ; бележка"}},
        {"[[в скоби]]", "[в скоби]", {}, {"в скоби", "[в скоби"}},
        {"[]", "", {}, {"[]"}},
        {"[x", std::nullopt, {}, {"x", "[x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        test::TempDir dir;
        const std::string text = "[Основа]\r\nTitle=основа\r\n" + c.header + "\r\nAuthor=Вълев\r\n";
        auto filters = LoadFrom(dir, text);
        ASSERT_TRUE(filters.ok());
        const std::string ini = dir.internal(kFiltersFileName);
        std::vector<std::string> reach = c.alsoBy;
        if (c.name)
            reach.insert(reach.begin(), *c.name);
        for (const std::string& spelling : reach) {
            SCOPED_TRACE("reached by \"" + spelling + "\"");
            EXPECT_EQ(INIRead(ini, spelling, "Author", "def"), "Вълев");
            EXPECT_EQ(*ReadIniSection(ini, spelling), (ReplacementTable{{"Author", "Вълев"}}));
            if (!c.name->empty()) {
                EXPECT_EQ(Found(*filters, spelling).author, "Вълев");
            }
        }
        for (const std::string& spelling : c.notBy) {
            SCOPED_TRACE("not reached by \"" + spelling + "\"");
            EXPECT_EQ(INIRead(ini, spelling, "Author", "def"), "def");
            EXPECT_TRUE(ReadIniSection(ini, spelling)->empty());
            EXPECT_EQ(filters->Find(spelling).error(), FilterNotSaved(spelling));
        }
        // Whatever the line is, it ends the section before it.
        EXPECT_EQ(INIRead(ini, "Основа", "Author", "def"), "def");
        EXPECT_EQ(*ReadIniSection(ini, "Основа"), (ReplacementTable{{"Title", "основа"}}));
        Criteria base;
        base.title = "основа";
        EXPECT_EQ(Found(*filters, "основа"), base);

        std::vector<std::string> names = {"Основа"};
        if (c.name && !c.name->empty())
            names.push_back(*c.name);
        EXPECT_EQ(filters->Names(), names);
        EXPECT_EQ(filters->Find("").error(), FilterNotSaved(""));
        // The file is left as it was written, the line that is no header included.
        ASSERT_TRUE(filters->Save("Друг", base).ok());
        EXPECT_TRUE(cp1251::Decode(dir.Read(kFiltersFileName)).starts_with(text));
    }
}

// A section listed twice: the first is the filter, as the INI reader reads the first alone;
// the filter is listed once, and renaming or removing it takes both, so the other never
// comes to light under the old name.
TEST(SectionHeaders, ASectionListedTwiceIsTheFirstOneAlone) {
    test::TempDir dir;
    const std::string text =
        "[Двоен]\r\nAuthor=първи\r\n[Друг]\r\nAuthor=друг\r\n[ДВОЕН]\r\nAuthor=втори\r\n"
        "Title=второ\r\n";
    auto filters = LoadFrom(dir, text);
    ASSERT_TRUE(filters.ok());
    const std::string ini = dir.internal(kFiltersFileName);
    EXPECT_EQ(INIRead(ini, "двоен", "Author", "def"), "първи");
    EXPECT_EQ(INIRead(ini, "двоен", "Title", "def"), "def") << "no merge of the two";
    EXPECT_EQ(*ReadIniSection(ini, "Двоен"), (ReplacementTable{{"Author", "първи"}}));
    EXPECT_EQ(filters->Names(), (std::vector<std::string>{"Двоен", "Друг"}));
    Criteria first;
    first.author = "първи";
    EXPECT_EQ(Found(*filters, "ДВОЕН"), first);

    Criteria replaced;
    replaced.label = "хумор";
    ASSERT_TRUE(filters->Save("двоен", replaced).ok());
    const std::string saved = cp1251::Decode(dir.Read(kFiltersFileName));
    EXPECT_TRUE(saved.starts_with("[Двоен]\r\n")) << saved;
    EXPECT_TRUE(saved.ends_with(text.substr(text.find("[Друг]")))) << "the others as they were";
    EXPECT_EQ(Found(*SavedFilters::Load(dir.internal()), "Двоен"), replaced);

    ASSERT_TRUE(filters->Rename("Двоен", "Нов").ok());
    EXPECT_EQ(filters->Names(), (std::vector<std::string>{"Нов", "Друг"}));
    EXPECT_EQ(SavedFilters::Load(dir.internal())->Names(), filters->Names());
    EXPECT_EQ(Found(*filters, "Нов"), replaced);
    ASSERT_TRUE(filters->Remove("нов").ok());
    EXPECT_EQ(SavedFilters::Load(dir.internal())->Names(), std::vector<std::string>{"Друг"});
    EXPECT_EQ(dir.Read(kFiltersFileName), cp1251::Encode("[Друг]\r\nAuthor=друг\r\n"));
}

// A section that cannot be read as a filter is refused with the reason, never read as empty
// criteria (which select every work); one that reads may hold comments and blank lines.
TEST(SavedFilters, ASectionThatCannotBeReadIsRefused) {
    const struct {
        const char* name;
        std::string lines;
        const char* reason;  // null: reads
    } cases[] = {
        {"a key misspelt", "Autor=Вълев\r\n", "редът \"Autor=Вълев\" не е критерий."},
        {"beside a good key", "Title=x\r\nAuthorNott=Вълев\r\n",
         "редът \"AuthorNott=Вълев\" не е критерий."},
        {"a line without =", "Author Вълев\r\n", "редът \"Author Вълев\" не е критерий."},
        {"no line", "", "в него няма нито един критерий."},
        {"a comment alone", "; Author=Вълев\r\n\r\n", "в него няма нито един критерий."},
        {"an escaped companion alone", "Author.Unicode=Вълев\r\n",
         "в него няма нито един критерий."},
        {"keys in another case, comments, blank lines", "; мой\r\n\r\n  author = Вълев \r\n\r\n",
         nullptr},
        {"with its companion", "Author=V?lev\r\nAUTHOR.UNICODE=V%C3%BClev\r\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto filters = LoadFrom(dir, "[Ф]\r\n" + c.lines + "[Друг]\r\nAuthor=друг\r\n");
        ASSERT_TRUE(filters.ok());
        EXPECT_EQ(filters->Names(), (std::vector<std::string>{"Ф", "Друг"}));
        EXPECT_TRUE(filters->Has("ф"));
        const auto found = filters->Find(" ф ");
        if (c.reason) {
            ASSERT_FALSE(found.ok());
            EXPECT_EQ(found.error(), FilterUnreadable("ф", c.reason));
            EXPECT_TRUE(found.error().description.starts_with(kFilterUnreadable));
        } else {
            ASSERT_TRUE(found.ok()) << found.error().description;
            EXPECT_TRUE(found->author == "Вълев" || found->author == "Vülev") << found->author;
        }
    }
    // The reason shows the start of a long line, not all of it.
    test::TempDir dir;
    auto filters = LoadFrom(dir, "[Ф]\r\nAutor=" + std::string(100000, 'x') + "\r\n");
    ASSERT_TRUE(filters.ok());
    EXPECT_LT(filters->Find("Ф").error().description.size(), 300u);
}

// Saving, renaming and removing one filter touch its own lines alone: the rest of a file
// written by hand (comments, LF line ends, a line that is no header, a section that cannot be
// read, a long criterion) stays byte for byte.
TEST(SavedFilters, AChangeKeepsEveryOtherLineAsItWas) {
    test::TempDir dir;
    const std::string longNumber = std::string(100000, '7');
    const std::string before =
        "; филтрите ми\r\n[Грешен]\nAutor=Вълев\n[x\nTitle=без раздел\r\n"
        "[a]b]\r\nLabel=хумор\r\n[Дълъг]\r\nNumber=" +
        longNumber + "\r\n\r\n[Среден]\r\nYear=1950\r\n";
    auto filters = LoadFrom(dir, before);
    ASSERT_TRUE(filters.ok());
    Criteria c = Sample("роман", true);
    ASSERT_TRUE(filters->Save("Нов", c).ok());
    EXPECT_TRUE(cp1251::Decode(dir.Read(kFiltersFileName)).starts_with(before));
    ASSERT_TRUE(filters->Rename("нов", "Нов 2").ok());
    ASSERT_TRUE(filters->Remove("Нов 2").ok());
    EXPECT_EQ(dir.Read(kFiltersFileName), cp1251::Encode(before)) << "back as it was written";

    // Replacing one in the middle: its own lines change, the blank line after it stays.
    ASSERT_TRUE(filters->Save("дълъг", c).ok());
    const std::string after = cp1251::Decode(dir.Read(kFiltersFileName));
    const std::string head = before.substr(0, before.find("Number="));
    const std::string tail = before.substr(before.find("\r\n\r\n[Среден]"));
    EXPECT_TRUE(after.starts_with(head));
    EXPECT_TRUE(after.ends_with(tail));
    EXPECT_EQ(after.find(longNumber), std::string::npos);

    auto reread = SavedFilters::Load(dir.internal());
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(Found(*reread, "Дълъг"), c);
    EXPECT_EQ(Found(*reread, "a]b").label, "хумор");
    EXPECT_EQ(Found(*reread, "Среден").year, "1950");
    EXPECT_FALSE(reread->Find("Грешен").ok());
    EXPECT_EQ(reread->Names(), (std::vector<std::string>{"Грешен", "a]b", "Дълъг", "Среден"}));

    // Replaced from the window, one that could not be read is the new criteria alone.
    ASSERT_TRUE(reread->Save("грешен", c).ok());
    EXPECT_EQ(Found(*SavedFilters::Load(dir.internal()), "Грешен"), c);
    EXPECT_EQ(cp1251::Decode(dir.Read(kFiltersFileName)).find("Autor="), std::string::npos);
}

// A text of n bytes; wide: of letters Windows-1251 lacks, so that it lives in its escaped
// companion.
std::string TextOf(size_t n, bool wide) {
    std::string text;
    while (text.size() + (wide ? 2 : 1) <= n)
        text += wide ? "ü" : std::string(1, "0123456789|-"[text.size() % 12]);
    text.resize(n, 'x');
    return text;
}

// Values of any length come back whole, escaped companions included, also after other
// filters were saved since.
TEST(SavedFilters, LongCriteriaComeBackWhole) {
    for (size_t n : {1023u, 1024u, 1502u, 100000u}) {
        SCOPED_TRACE(n);
        test::TempDir dir;
        Criteria c;
        c.number = TextOf(n, false);
        c.title = TextOf(n, true);
        c.authorNot = " " + TextOf(n, false);
        {
            auto filters = SavedFilters::Load(dir.internal());
            ASSERT_TRUE(filters.ok());
            ASSERT_TRUE(filters->Save("Дълъг", c).ok());
        }
        auto filters = SavedFilters::Load(dir.internal());
        ASSERT_TRUE(filters.ok());
        EXPECT_EQ(Found(*filters, "Дълъг"), c);
        ASSERT_TRUE(filters->Save("Друг", Sample("а", false)).ok());
        ASSERT_TRUE(filters->Save("Друг", Sample("б", false)).ok());
        auto reread = SavedFilters::Load(dir.internal());
        ASSERT_TRUE(reread.ok());
        EXPECT_EQ(Found(*reread, "Дълъг"), c);
    }
}

}  // namespace
}  // namespace pf
