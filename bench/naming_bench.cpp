// Name building over a catalogue of 10,000 works: the list template, and the source and target
// paths of a transfer with both templates, with and without the transliteration law's rules.

#include <benchmark/benchmark.h>

#include <string>

#include "catalogue/catalogue.h"
#include "naming/source_path.h"
#include "naming/templates.h"
#include "naming/transliterate.h"

namespace pf {
namespace {

// Times the building of names with Google Benchmark: a list template, whole path resolution and
// transliteration alone. The catalogue is computed from row numbers without random draws, so each
// run sees the same names. Each pass of the first two benchmarks goes over all kWorks rows, so
// their times are for the whole catalogue and the items rate gives works per second. The set-up
// stays outside the timed loops.
constexpr size_t kWorks = 10000;

// Fills each cell from remainders of the row number. Row 42, for example, gets the authors "Иван
// Дубева|Петя Бонев", the series "Поредица за Вълев" with number 7, the year 1892, the labels
// "хумор|сатира", the rating "0.2" and no book.
Catalogue MakeCatalogue() {
    static const char* const kFirst[] = {"Иван", "Петя", "Христо", "Елин", "Йордан", "Блага"};
    static const char* const kLast[] = {"Вълев", "Дубева", "Бонев", "Пеев", "Йонков", "Димитрова"};
    static const char* const kLabels[] = {"", "фантастика", "хумор|сатира", "поезия",
                                          "исторически роман|приключения"};
    Catalogue c;
    c.programFolder = "\\opt\\pavrenta";
    c.decimalSeparator = ",";
    c.works = WorkTable(kWorks);
    for (size_t r = 1; r <= kWorks; ++r) {
        WorkTable& t = c.works;
        // Dividing by 6 before the second remainder moves the surname on only after all six first
        // names have passed, so any 36 rows in a row hold all 36 pairs.
        std::string authors = std::string(kFirst[r % 6]) + " " + kLast[(r / 6) % 6];
        if (r % 7 == 0)
            authors += "|" + std::string(kFirst[(r + 1) % 6]) + " " + kLast[(r / 3) % 6];
        t.SetCell(r, Column::Id, std::to_string(r));
        t.SetCell(r, Column::Authors, authors);
        t.SetCell(r, Column::Title, "Заглавие на творба номер " + std::to_string(r));
        // Only rows divisible by 3 come here, so the numbers are 1, 4, 7 and 10. The other rows
        // leave both series cells unset, which makes the templates meet works with and without a
        // series.
        if (r % 3 == 0) {
            t.SetCell(r, Column::Series, "Поредица за " + std::string(kLast[r % 6]));
            t.SetCell(r, Column::SeriesNumber, std::to_string(r % 12 + 1));
        }
        t.SetCell(r, Column::Year, std::to_string(1850 + r % 170));
        t.SetCell(r, Column::Labels, kLabels[r % 5]);
        // The rating is written with a point, although the catalogue's decimal separator is a
        // comma. Row 59 gives "5.9", the highest value.
        t.SetCell(r, Column::Rating, std::to_string(r % 6) + "." + std::to_string(r % 10));
        t.SetCell(r, Column::Votes, std::to_string(r % 300));
        t.SetCell(r, Column::Books, r % 4 == 0 ? std::to_string(r / 4) : "");
        t.SetCell(r, Column::Added, "2011-03-09");
    }
    return c;
}

// A Bulgarian-to-Latin table of the size a real [Transliterate] section has.
ReplacementTable TransliterateTable() {
    // Capitals and small letters have entries of their own, and a capital with several Latin
    // letters has only the first one large. Letter by letter, "Ш" and "У" in a word of capitals
    // therefore give "ShU".
    static const char* const kPairs[][2] = {
        {"А", "A"},  {"Б", "B"},  {"В", "V"},  {"Г", "G"},  {"Д", "D"},   {"Е", "E"},  {"Ж", "Zh"},
        {"З", "Z"},  {"И", "I"},  {"Й", "Y"},  {"К", "K"},  {"Л", "L"},   {"М", "M"},  {"Н", "N"},
        {"О", "O"},  {"П", "P"},  {"Р", "R"},  {"С", "S"},  {"Т", "T"},   {"У", "U"},  {"Ф", "F"},
        {"Х", "H"},  {"Ц", "Ts"}, {"Ч", "Ch"}, {"Ш", "Sh"}, {"Щ", "Sht"}, {"Ъ", "A"},  {"Ь", "Y"},
        {"Ю", "Yu"}, {"Я", "Ya"}, {"а", "a"},  {"б", "b"},  {"в", "v"},   {"г", "g"},  {"д", "d"},
        {"е", "e"},  {"ж", "zh"}, {"з", "z"},  {"и", "i"},  {"й", "y"},   {"к", "k"},  {"л", "l"},
        {"м", "m"},  {"н", "n"},  {"о", "o"},  {"п", "p"},  {"р", "r"},   {"с", "s"},  {"т", "t"},
        {"у", "u"},  {"ф", "f"},  {"х", "h"},  {"ц", "ts"}, {"ч", "ch"},  {"ш", "sh"}, {"щ", "sht"},
        {"ъ", "a"},  {"ь", "y"},  {"ю", "yu"}, {"я", "ya"},
    };
    ReplacementTable table;
    for (const auto& pair : kPairs)
        table.push_back({pair[0], pair[1]});
    return table;
}

void BM_ExpandListTemplate(benchmark::State& state) {
    Catalogue catalogue = MakeCatalogue();
    const Settings settings;
    for (auto _ : state) {
        for (size_t r = 1; r <= kWorks; ++r)
            benchmark::DoNotOptimize(ExpandTemplate(catalogue, settings, r, ListTemplate, false));
    }
    // The library expects the total over all passes, not the count for one: 50 passes make 500,000
    // items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kWorks));
}
BENCHMARK(BM_ExpandListTemplate)->Unit(benchmark::kMillisecond);

// targetOptions: 0 none, 1 transliteration and spaces replaced, 2 the same with the law's rules
// over the table.
void BM_ResolveSourcePath(benchmark::State& state) {
    // Arguments 1 and 2 both switch the target options on; only 2 also selects the law's rules.
    // The table is filled for 0 as well, so the catalogue's set-up differs between 0 and 1 only in
    // the settings.
    const bool options = state.range(0) != 0;
    Catalogue catalogue = MakeCatalogue();
    catalogue.transliterate = TransliterateTable();
    catalogue.transliterateRules =
        state.range(0) == 2 ? TransliterationRules::Law2009 : TransliterationRules::TableOnly;
    catalogue.normalize = {{"?", ""}, {":", " -"}, {"\"", "'"}, {"*", ""}};
    Settings settings;
    settings.dirSource = "/home/u/pavrenta";
    settings.dirTarget = "/home/u/pavrenta_filtered/";
    settings.extension = ".fb2";
    settings.sourceFormat = std::string(GroupNameTemplate);
    settings.targetFormat = std::string(DefaultNameTemplate);
    settings.targetTransliterate = settings.targetSpaceReplace = options;
    for (auto _ : state) {
        for (size_t r = 1; r <= kWorks; ++r)
            benchmark::DoNotOptimize(ResolveSourcePath(catalogue, settings, r));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kWorks));
}
BENCHMARK(BM_ResolveSourcePath)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("targetOptions")
    ->Unit(benchmark::kMillisecond);

// The transliteration of one target name alone, by the table and by the table under the law's
// rules: a name that no rule touches, one with a word ending in "ия", one with a word of
// capitals (a series' initials).
void BM_Transliterate(benchmark::State& state) {
    // The benchmark's second argument is an index into this array, so a name added here also needs
    // its index in the registration below.
    static const char* const kNames[] = {
        "И\\Иван Вълев\\Поредица за Вълев\\Иван Вълев - 3. Заглавие на творба номер 3",
        "И\\Иван Вълев\\Поредица за Вълев\\Иван Вълев - 3. История на творба номер 3",
        "И\\Иван Вълев\\Поредица за Вълев\\Иван Вълев - ПЗВ - 3. Заглавие на творба номер 3",
    };
    const ReplacementTable table = TransliterateTable();
    const auto rules =
        state.range(0) != 0 ? TransliterationRules::Law2009 : TransliterationRules::TableOnly;
    const std::string name = kNames[state.range(1)];
    for (auto _ : state) {
        // Transliterate changes its string in place, so each pass needs a fresh copy; otherwise
        // the second pass would get text that is already converted. The copying is timed too, in
        // the same way with and without the law's rules.
        std::string copy = name;
        Transliterate(copy, table, rules);
        benchmark::DoNotOptimize(copy);
    }
}
// The product of the two lists gives six runs: each of the three names without and with the law's
// rules.
BENCHMARK(BM_Transliterate)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"law", "name"});

}  // namespace
}  // namespace pf

BENCHMARK_MAIN();
