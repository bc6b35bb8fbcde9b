/*
 * Checks how a program folder's index and the two replacement tables of its main INI file become
 * one catalogue. Each test writes Windows-1251 files into a temporary folder, runs LoadCatalogue
 * on it and looks at either the catalogue or the failure's step and error number. The index is
 * read before the tables, so the failure cases pair a bad index with a good INI file and the
 * reverse, which pins the step to one cause.
 */
#include "catalogue/load_catalogue.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/cp1251.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

using test::TempDir;

// One index line of sixteen fields: the number, an author, a title, and the rating.
std::string IndexLine(int id, std::string_view title) {
    // Fifteen tabs make the sixteen fields, empty ones included. A tab more or less in the first
    // line changes its field count, and the load then fails with number 9.
    return std::to_string(id) + "\tАна Тестова\t\t\t\t" + std::string(title) +
           "\t\t1990\t\tроман\t\t3\t4.25\t\t2010-01-01\t10";
}

TEST(LoadCatalogue, ReadsTheIndexAndBothReplacementTables) {
    TempDir dir;
    dir.Write("pavrenta.filter.ttx",
              cp1251::Encode(IndexLine(1, "Първа") + "\r\n" + IndexLine(2, "Втора")));
    dir.Write("pavrenta.filter.ini",
              cp1251::Encode("[Transliterate]\r\nа=a\r\nб=b\r\n\r\n[Normalize]\r\n:=-\r\n"));
    const CatalogueLoad load = LoadCatalogue(dir.internal(), ",");
    // The streamed text is evaluated only when the assertion fails, so failure is not dereferenced
    // after a good load.
    ASSERT_TRUE(load) << load.failure->error.description;
    const Catalogue& catalogue = load.catalogue;
    EXPECT_EQ(catalogue.programFolder, dir.internal());
    EXPECT_EQ(catalogue.decimalSeparator, ",");
    ASSERT_EQ(catalogue.works.WorkCount(), 2u);
    EXPECT_EQ(catalogue.works.Text(2, Title), "Втора");
    // Exact equality also shows that the blank line before [Normalize] adds no entry.
    EXPECT_EQ(catalogue.transliterate, (ReplacementTable{{"а", "a"}, {"б", "b"}}));
    EXPECT_EQ(catalogue.normalize, (ReplacementTable{{":", "-"}}));
}

TEST(LoadCatalogue, AFailureNamesItsStepAndNumber) {
    const std::string goodIndex = IndexLine(1, "Първа");
    const std::string goodIni = "[Transliterate]\r\nа=a\r\n\r\n[Normalize]\r\n:=-\r\n";
    struct Case {
        const char* name;
        std::optional<std::string> index;  // nothing: no index file
        std::string mainIni;
        LoadStep step;
        int number;
    } cases[] = {
        {"no index", std::nullopt, goodIni, LoadStep::Index, 53},
        {"empty index", "", goodIni, LoadStep::Index, 9},
        {"first line short of fields", "1\tАна\tЗаглавие", goodIni, LoadStep::Index, 9},
        {"line without = in [Transliterate]", goodIndex,
         "[Transliterate]\r\nбез знак\r\n\r\n[Normalize]\r\n:=-\r\n", LoadStep::ReplacementTables,
         9},
        {"line without = in [Normalize]", goodIndex,
         "[Transliterate]\r\nа=a\r\n\r\n[Normalize]\r\nбез знак\r\n", LoadStep::ReplacementTables,
         9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // No file and an empty file are different cases: the first gives 53, the second 9.
        if (c.index)
            dir.Write("pavrenta.filter.ttx", cp1251::Encode(*c.index));
        dir.Write("pavrenta.filter.ini", cp1251::Encode(c.mainIni));
        const CatalogueLoad load = LoadCatalogue(dir.internal(), ".");
        ASSERT_FALSE(load);
        EXPECT_EQ(load.failure->step, c.step);
        EXPECT_EQ(load.failure->error.number, c.number) << load.failure->error.description;
        // Nothing after the failed step is read.
        if (c.step == LoadStep::Index) {
            // The index cases all use goodIni, whose [Transliterate] holds а=a, so an empty table
            // here means that entry was never loaded.
            EXPECT_TRUE(load.catalogue.transliterate.empty());
        }
    }
}

TEST(LoadCatalogue, AMissingMainIniGivesEmptyTablesAndIsCreatedOnlyWhenAsked) {
    for (const MissingMainIni missing : {MissingMainIni::Leave, MissingMainIni::Create}) {
        const bool create = missing == MissingMainIni::Create;
        SCOPED_TRACE(create ? "create" : "leave");
        TempDir dir;
        // The index has to be there, or the load would fail with 53 before the INI file matters.
        dir.Write("pavrenta.filter.ttx", cp1251::Encode(IndexLine(1, "Първа")));
        const CatalogueLoad load = LoadCatalogue(dir.internal(), ".", missing);
        ASSERT_TRUE(load) << load.failure->error.description;
        EXPECT_EQ(load.catalogue.works.WorkCount(), 1u);
        EXPECT_TRUE(load.catalogue.transliterate.empty());
        EXPECT_TRUE(load.catalogue.normalize.empty());
        EXPECT_EQ(dir.Exists("pavrenta.filter.ini"), create);
        if (create) {
            EXPECT_EQ(dir.Read("pavrenta.filter.ini"), "");
        }
    }
}

}  // namespace
}  // namespace pf
