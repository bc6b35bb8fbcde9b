// The filter run over synthetic catalogues with Cyrillic values of the library's kind.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "base/date.h"
#include "criteria/criteria.h"
#include "filter/filter_run.h"

namespace pf {
namespace {

// Times filter runs, match counts and a single cell match with Google Benchmark. The word lists
// feed a generator with a fixed seed that fills a catalogue row by row. CatalogueOf makes one
// catalogue for each size and hands the same object to the benchmarks that ask for that size. The
// two RunFilter benchmarks pass it as changeable and read their counters from it after the loop,
// while the counting benchmark holds it as const. The criteria are written against the word lists,
// so the two have to be changed together.
const std::vector<std::string> kFirstNames = {
    "Иван",  "Петър",   "Георги", "Димитър",  "Николай", "Елин",   "Йордан", "Стефан", "Мария",
    "Елена", "Айвор",   "Робърт", "Станимир", "Артър",   "Рей",    "Урсула", "Филип",  "Теодора",
    "Кирил", "Аркадий", "Борис",  "Лилия",    "Снежана", "Христо", "Ангел",  "Валери"};
const std::vector<std::string> kSurnames = {
    "Вълев",  "Пеев",   "Йонков",   "Радевски", "Тасев",      "Азаров",   "Хайнрихс",
    "Лесов",  "Кларов", "Бредфорд", "Ле Бран",  "Дин",        "Струмски", "Петров",
    "Иванов", "Димов",  "Дончев",   "Калинчев", "Силвестров", "Шейков",   "Брайли",
    "Толмин", "Пратли", "Гейбъл",   "Кинов",    "Конан Дорн", "Кристов",  "Вернов",
    "Уелби",  "Дюмон",  "Толев",    "Чемов",    "Голев",      "Булев"};
const std::vector<std::string> kLabels = {"Научна фантастика",
                                          "Фентъзи",
                                          "Хумор",
                                          "Исторически роман",
                                          "Криминален роман",
                                          "Приключенски роман",
                                          "Любовен роман",
                                          "Космическа опера",
                                          "Антиутопия",
                                          "Мистика",
                                          "Съвременна проза",
                                          "Селска проза",
                                          "Детска литература",
                                          "Приказка",
                                          "Поезия",
                                          "Психологически роман",
                                          "Социална фантастика",
                                          "Твърда научна фантастика",
                                          "Ужаси",
                                          "Военна проза",
                                          "Магически реализъм",
                                          "Постапокалиптика",
                                          "Хумористична фантастика"};
const std::vector<std::string> kForms = {"роман", "разказ", "повест", "новела",   "стихотворение",
                                         "пиеса", "есе",    "поема",  "приказка", "статия"};
const std::vector<std::string> kCountries = {"bg", "ru", "us", "gb", "fr", "de", "pl", "it"};
const std::vector<std::string> kWords = {
    "Звезди", "над",     "Марс",       "Пътят",     "към",     "дома",    "Сянката",
    "на",     "времето", "Последният", "пазач",     "Фабрика", "Пустиня", "Под",
    "липите", "Нощта",   "Градът",     "Морето",    "Песен",   "за",      "огън",
    "лед",    "Космос",  "Луна",       "Завръщане", "Тайната", "Пясъчни", "часовници"};

// Both bounds of the distribution are inclusive, hence size() - 1. The list must not be empty: 0 -
// 1 would wrap to the largest size_t and the index would fall far past the end.
std::string Pick(std::mt19937& rng, const std::vector<std::string>& values) {
    return values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng)];
}

std::string Person(std::mt19937& rng) {
    return Pick(rng, kFirstNames) + " " + Pick(rng, kSurnames);
}

// Draws a count from 1 to most; the loop adds one value fewer, since the first is already in s. A
// draw of 3 gives "a|b|c", a draw of 1 a single value without a bar. The picks are independent, so
// a value can occur twice in a cell.
std::string Joined(std::mt19937& rng, const std::vector<std::string>& values, int most) {
    std::string s = Pick(rng, values);
    for (int k = std::uniform_int_distribution<int>(1, most)(rng); k > 1; --k)
        s += "|" + Pick(rng, values);
    return s;
}

// n works; a tenth of the authors write series of several works.
Catalogue MakeCatalogue(size_t n) {
    // The seed is fixed so that repeated runs of one build filter the same data and their times
    // and counters can be compared. An added or moved draw changes the values of the rows that
    // follow.
    std::mt19937 rng(1234);
    // The draws run from 0 to 99, so chance(25) holds for 0 to 24, which is 25 cases in 100.
    auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
    };
    auto number = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng);
    };
    Catalogue catalogue;
    catalogue.works = WorkTable(n);
    WorkTable& t = catalogue.works;
    std::string authors, series;
    int seriesLeft = 0, seriesNumber = 0;
    for (size_t row = 1; row <= n; ++row) {
        // Inside a series the authors and the name stay as the row before left them and only the
        // number moves on. With seriesLeft drawn as 2, the opening row is number 1, the next two
        // are 2 and 3, and the row after them starts afresh. A series thus has two to seven works,
        // unless the table ends first.
        if (seriesLeft > 0) {
            --seriesLeft;
            ++seriesNumber;
        } else {
            authors = chance(10) ? Person(rng) + "|" + Person(rng) : Person(rng);
            // Without this reset a work outside a series would keep the name of the last one, and
            // its number cell would hold "0" instead of being empty.
            series.clear();
            seriesNumber = 0;
            if (chance(25)) {
                series = Pick(rng, kWords) + " " + Pick(rng, kWords);
                seriesLeft = number(1, 6);
                seriesNumber = 1;
            }
        }
        t.SetCell(row, Id, std::to_string(row));
        t.SetCell(row, Authors, authors);
        t.SetCell(row, Countries, Pick(rng, kCountries));
        t.SetCell(row, Series, series);
        t.SetCell(row, SeriesNumber, series.empty() ? "" : std::to_string(seriesNumber));
        t.SetCell(row, Title,
                  Pick(rng, kWords) + " " + Pick(rng, kWords) + " " + Pick(rng, kWords));
        t.SetCell(row, Year, std::to_string(number(1850, 2020)));
        t.SetCell(row, Translators, chance(40) ? Person(rng) : "");
        t.SetCell(row, Form, Pick(rng, kForms));
        t.SetCell(row, Labels, Joined(rng, kLabels, 3));
        t.SetCell(row, Votes, chance(30) ? std::to_string(number(1, 60)) : "0");
        // std::to_string writes six decimals, so a draw of 47 becomes 4.7, then "4.700000", and is
        // cut to "4.7". The draws 10 to 60 keep one digit before the point, which the cut at three
        // characters relies on. Votes have a draw of their own, so a work can have a rating and no
        // votes.
        t.SetCell(row, Rating,
                  chance(30) ? std::to_string(number(10, 60) / 10.0).substr(0, 3) : "0");
        t.SetCell(row, Books,
                  chance(50)
                      ? std::to_string(number(1, 9000)) + "|" + std::to_string(number(1, 9000))
                      : "");
        // Days stop at 28 so that each drawn date exists in each month, February included.
        t.SetCell(row, Added,
                  FormatIsoDate(Date{number(2007, 2020), number(1, 12), number(1, 28)}));
        t.SetCell(row, Weight, std::to_string(number(10, 3000)));
    }
    return catalogue;
}

// Keeps each catalogue for the life of the program, because the library may call a benchmark
// function several times while it settles the number of iterations, and making a million rows each
// time would be slow. References stay valid when another size is added, since std::map does not
// move its elements.
Catalogue& CatalogueOf(size_t n) {
    static std::map<size_t, Catalogue> made;
    auto it = made.find(n);
    if (it == made.end())
        it = made.emplace(n, MakeCatalogue(n)).first;
    return it->second;
}

void OneTextCriterion(benchmark::State& state) {
    Catalogue& catalogue = CatalogueOf(static_cast<size_t>(state.range(0)));
    // The criteria are built inside the timed loop, so each pass starts from fresh ones and their
    // small cost is part of the result.
    for (auto _ : state) {
        Criteria criteria;
        criteria.label = "ФАНТАСТИКА";
        benchmark::DoNotOptimize(RunFilter(catalogue, criteria));
    }
    // Read after the loop, from what the last run left in the catalogue. A changed count between
    // builds shows that the filter's result changed, not just its speed.
    state.counters["selected"] = MatchTotal(catalogue);
}
BENCHMARK(OneTextCriterion)->Arg(70'000)->Unit(benchmark::kMillisecond);

// The names, title words, forms, labels and countries come from the lists above, so that the
// criteria have something to find and to exclude. The ranges are set against the generated values
// too: dates are drawn from 2007 to 2020, so both date bounds have works beyond them.
Criteria EveryCriterion() {
    Criteria c;
    c.author = "азаров, лесов, Кларов & айвор ! станимир ! артър";
    c.authorNot = "силвестров";
    c.translator = "";
    c.translatorNot = "шейков";
    c.country = "us, pl, gb";
    c.countryNot = "bg";
    c.title = "звезди, марс, космос, луна, фабрика";
    c.titleNot = "песен";
    c.serie = "*";
    c.serieNot = "пустиня";
    c.type = "роман, повест, разказ";
    c.typeNot = "пиеса";
    c.label = "фантастика, фентъзи";
    c.labelNot = "детска";
    c.year = "1900-2020";
    c.yearNot = "1950, 1960-1965";
    c.bookNumber = "0, 100-8000";
    c.bookNumberNot = "5000-5100";
    c.number = "1-990000";
    c.numberNot = "17, 18";
    c.rating = "0-6";
    c.ratingNot = "1.5-2";
    c.ratingNumber = "0-50";
    c.dateAddedBegin = "1.1.2008";
    c.dateAddedEnd = "31.12.2019";
    c.serieAll = true;
    return c;
}

void EveryCriterionAndTheWholeSeries(benchmark::State& state) {
    Catalogue& catalogue = CatalogueOf(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        Criteria criteria = EveryCriterion();
        benchmark::DoNotOptimize(RunFilter(catalogue, criteria));
    }
    state.counters["selected"] = MatchTotal(catalogue);
    state.counters["active"] = ActiveCriteria(catalogue);
}
BENCHMARK(EveryCriterionAndTheWholeSeries)
    ->Arg(70'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

// The count shown while the user types: the same criteria counted without touching the
// catalogue, as the window's worker does after each pause in typing.
void CountWhileTyping(benchmark::State& state) {
    const Catalogue& catalogue = CatalogueOf(static_cast<size_t>(state.range(0)));
    // Built once, outside the loop, unlike in the two filter benchmarks: here the time is that of
    // the count alone.
    const Criteria criteria = EveryCriterion();
    int32_t selected = 0;
    for (auto _ : state) {
        const CountOutcome outcome = CountMatches(catalogue, criteria);
        selected = outcome.selected;
        benchmark::DoNotOptimize(selected);
    }
    state.counters["selected"] = selected;
}
BENCHMARK(CountWhileTyping)->Arg(70'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The matcher alone, one Cyrillic word against one label cell.
void MatchOneCell(benchmark::State& state) {
    const CompiledCriterion criterion("ФАНТАСТИКА", false);
    // Encoded before the loop, so that only the match is timed. The word stands in the second of
    // three labels, in small letters, while the criterion has capitals.
    const std::string cell = cp1251::Encode("Космическа опера|Хумористична фантастика|Антиутопия");
    for (auto _ : state)
        benchmark::DoNotOptimize(criterion.Matches(cell));
}
BENCHMARK(MatchOneCell);

}  // namespace
}  // namespace pf

// Supplies main, which runs the benchmarks registered above; it therefore has to stand outside the
// namespaces.
BENCHMARK_MAIN();
