#include "config/saved_filters.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/cp1251.h"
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
    EXPECT_EQ(filters->Find("Фантастика 1950"), Sample("научна фантастика", true));
    EXPECT_EQ(filters->Find("ХУМОР"), Sample("хумор", false));
    EXPECT_EQ(filters->Find("Нищо"), std::nullopt);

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
    EXPECT_EQ(reread->Find("Нов"), Sample("а", false));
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

}  // namespace
}  // namespace pf
