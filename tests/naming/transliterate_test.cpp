#include "naming/transliterate.h"

#include <gtest/gtest.h>

#include "base/cp1251.h"
#include "catalogue/load_catalogue.h"
#include "config/ini.h"
#include "config/shipped_tables.h"
#include "naming/source_path.h"
#include "naming/works.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

std::string ShippedFile() {
    return JoinPath(InternalPath(PF_SOURCE_DIR), "data\\pavrenta.filter.ini");
}

ReplacementTable ShippedTable() {
    auto table = ReadIniSection(ShippedFile(), "Transliterate");
    EXPECT_TRUE(table.ok());
    return table.ok() ? *table : ReplacementTable{};
}

std::string ByTheShippedFile(std::string name) {
    static const ReplacementTable table = ShippedTable();
    static const TransliterationRules rules = [] {
        auto doc = IniDocument::Load(ShippedFile());
        EXPECT_TRUE(doc.ok());
        return doc.ok() ? TransliterationRulesOf(*doc) : TransliterationRules::TableOnly;
    }();
    Transliterate(name, table, rules);
    return name;
}

// The examples of the transliteration law of 2009 and of its table, in the letter cases that
// names in a catalogue come in, through the shipped main INI file as it is.
TEST(Transliterate, TheShippedFileGivesTheLawsExamples) {
    const struct {
        const char* cyrillic;
        const char* latin;
    } cases[] = {
        // "ия" at the end of a word, and inside one.
        {"София", "Sofia"},
        {"Мизия", "Mizia"},
        {"Мария", "Maria"},
        {"София-Град", "Sofia-Grad"},
        {"Марияна", "Mariyana"},
        {"Сияна", "Siyana"},
        {"Ия", "Ia"},
        {"софия", "sofia"},
        {"Мария Иванова", "Maria Ivanova"},
        {"(София)", "(Sofia)"},
        {"Мария\\Мизия.fb2", "Maria\\Mizia.fb2"},
        {"Мария_Ана", "Maria_Ana"},
        {"София2", "Sofia2"},
        {"Софияна", "Sofiyana"},
        // The name of the state, in every letter case; other words of its root follow the table.
        {"България", "Bulgaria"},
        {"БЪЛГАРИЯ", "BULGARIA"},
        {"българия", "bulgaria"},
        {"Народна република България", "Narodna republika Bulgaria"},
        {"Българията", "Balgariyata"},
        {"български", "balgarski"},
        // Capitals alone: the digraphs in capitals too; a capital that starts a word: "Sht".
        {"СОФИЯ", "SOFIA"},
        {"ЩЪРБАНОВ", "SHTARBANOV"},
        {"ЖИВКОВ", "ZHIVKOV"},
        {"Живков", "Zhivkov"},
        {"ЦВЕТАНКА", "TSVETANKA"},
        {"ЧЕРВЕН БРЯГ", "CHERVEN BRYAG"},
        {"ШУМЕН", "SHUMEN"},
        {"ЮРИЙ", "YURIY"},
        {"ЯМБОЛ", "YAMBOL"},
        {"ГОРНА ОРЯХОВИЦА", "GORNA ORYAHOVITSA"},
        {"Ж. ЖИВКОВ", "Zh. ZHIVKOV"},
        {"Щ", "Sht"},
        // The law's list.
        {"Шумен", "Shumen"},
        {"Търговище", "Targovishte"},
        {"Ямбол", "Yambol"},
        {"Юрий", "Yuriy"},
        {"Жечо", "Zhecho"},
        {"Цветанка", "Tsvetanka"},
        {"Христо", "Hristo"},
        {"Щерю", "Shteryu"},
        {"Йордан", "Yordan"},
        {"Кърджали", "Kardzhali"},
        {"Горна Оряховица", "Gorna Oryahovitsa"},
        {"Пловдив", "Plovdiv"},
        {"Шабла", "Shabla"},
        {"Айтос", "Aytos"},
        {"Бургас", "Burgas"},
        {"Русе", "Ruse"},
        {"Стара Загора", "Stara Zagora"},
        {"Хасково", "Haskovo"},
        {"Ябълково", "Yabalkovo"},
        {"Червен бряг", "Cherven bryag"},
        {"Шьомлер", "Shyomler"},
        {"Елин Пелин", "Elin Pelin"},
        {"Цар Калоян", "Tsar Kaloyan"},
        {"Несебър", "Nesebar"},
        {"Дзерово", "Dzerovo"},
        // Nothing else changes.
        {"„Под игото“ – 1894", "'Pod igoto' - 1894"},
        {"DVD", "DVD"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cyrillic);
        EXPECT_EQ(ByTheShippedFile(c.cyrillic), c.latin);
    }
}

// Without the switch a table means what its pairs say, as every table did before the rules:
// a user's own table gives what it gave. With it, the capitals rule writes in capitals what
// the user's table gives.
TEST(Transliterate, TheRulesApplyOnlyWhenSwitchedOnAndOverTheTableGiven) {
    const ReplacementTable shipped = ShippedTable();
    const ReplacementTable own = {{"Щ", "Sch"}, {"и", "i"}, {"я", "ja"}, {"С", "S"}, {"о", "o"},
                                  {"ф", "f"},   {"О", "O"}, {"Ф", "F"},  {"И", "I"}, {"Я", "Ja"}};
    const struct {
        const char* name;
        const ReplacementTable* table;
        TransliterationRules rules;
        const char* expected;
    } cases[] = {
        {"София СОФИЯ Щ ЩИ", &shipped, TransliterationRules::TableOnly, "Sofiya SOFIYa Sht ShtI"},
        {"България", &shipped, TransliterationRules::TableOnly, "Balgariya"},
        {"София СОФИЯ Щ ЩИ", &own, TransliterationRules::TableOnly, "Sofija SOFIJa Sch SchI"},
        {"София СОФИЯ Щ ЩИ", &own, TransliterationRules::Law2009, "Sofia SOFIA Sch SCHI"},
        // A name that holds the character the rules mark words of capitals with keeps it.
        {"ЩИ\xEF\xB7\x90ЩИ София", &own, TransliterationRules::Law2009,
         "SCHI\xEF\xB7\x90SCHI Sofia"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        Transliterate(name, *c.table, c.rules);
        EXPECT_EQ(name, c.expected);
    }
}

// The switch goes from the main INI file through the load to the target names, and leaves the
// source names as they were.
TEST(Transliterate, TheLoadTakesTheSwitchToTheNames) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        test::TempDir dir;
        dir.Write("pavrenta.filter.ttx",
                  cp1251::Encode("1\tАна Тестова\t\t\t\tСофия\t\t1990\t\tроман\t\t3\t4.25\t\t"
                                 "2010-01-01\t10"));
        std::string ini = "[Transliterate]\r\nС=S\r\nо=o\r\nф=f\r\nи=i\r\nя=ya\r\n\r\n";
        if (on)
            ini += "[TransliterateRules]\r\n; the law\r\nLaw2009=1\r\n";
        dir.Write("pavrenta.filter.ini", cp1251::Encode(ini));
        CatalogueLoad load = LoadCatalogue(dir.internal(), ".");
        ASSERT_TRUE(load) << load.failure->error.description;
        EXPECT_EQ(load.catalogue.transliterateRules,
                  on ? TransliterationRules::Law2009 : TransliterationRules::TableOnly);
        Catalogue catalogue = test::CatalogueOf({{.row = 1, .title = "София"}});
        catalogue.transliterate = load.catalogue.transliterate;
        catalogue.transliterateRules = load.catalogue.transliterateRules;
        Settings settings;
        settings.dirTarget = "D:\\out";
        settings.targetFormat = "<TITLE>";
        settings.extension = ".fb2";
        settings.targetTransliterate = true;
        // The mirror's names are looked up as the pairs alone made them.
        settings.dirSource = "D:\\mirror";
        settings.sourceFormat = "<TITLE>";
        settings.sourceTransliterate = true;
        const SourceTarget paths = ResolveSourcePath(catalogue, settings, 1);
        EXPECT_EQ(paths.target, on ? "D:\\out\\Sofia.fb2" : "D:\\out\\Sofiya.fb2");
        EXPECT_EQ(paths.source, "D:\\mirror\\Sofiya.fb2");
    }
}

}  // namespace
}  // namespace pf
