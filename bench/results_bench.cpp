// Building the eight result lists for 10,000 selected works and sorting every one of them.

#include <benchmark/benchmark.h>

#include <numeric>
#include <random>

#include "results/result_list.h"

namespace {

// Times the building of a pf::ResultList together with its sorting by each sort option in turn.
// MakeTable fills the table from a random generator with a fixed seed, so repeated runs of one
// build sort the same works. The table and the row numbers are made before the timed loop, while
// each iteration builds a new list and so does not start from the order the last one left.
pf::WorkTable MakeTable(size_t n) {
    const char* first[] = {"Иван", "Пейо", "Елин", "Йордан", "Агата", "Айвор", "Станимир"};
    const char* last[] = {"Вълев", "Янков", "Пеев", "Йонков", "Кристов", "Азаров", "Лесов"};
    const char* words[] = {"Под",     "липите",  "Горяните",  "Старопрестолни",
                           "легенди", "Фабрика", "Сонарис",   "Убийство",
                           "в",       "Оазис",   "експедиция"};
    const char* labels[] = {"фантастика", "криминален роман", "класика", "поезия|класика"};
    const char* forms[] = {"Роман", "Разказ", "Повест", "Стихотворение"};
    std::mt19937 random(7);
    pf::WorkTable table(n);
    for (size_t row = 1; row <= n; ++row) {
        table.SetCell(row, pf::Id, std::to_string(row));
        table.SetCell(row, pf::Authors,
                      std::string(first[random() % 7]) + " " + last[random() % 7]);
        std::string title;
        for (int w = 0; w < 4; ++w)
            title += std::string(words[random() % 11]) + " ";
        table.SetCell(row, pf::Title, title);
        // About a third of the works get a series, with a number from 0 to 11.
        if (random() % 3 == 0) {
            table.SetCell(row, pf::Series, "Поредица " + std::to_string(random() % 200));
            table.SetCell(row, pf::SeriesNumber, std::to_string(random() % 12));
        }
        table.SetCell(row, pf::Labels, labels[random() % 4]);
        // About one work in five keeps no year; the others get 1850 to 2019.
        if (random() % 5 != 0)
            table.SetCell(row, pf::Year, std::to_string(1850 + random() % 170));
        table.SetCell(row, pf::Form, forms[random() % 4]);
        // The fraction is not padded: 4 and 5 give "4.5", 4 and 50 give "4.50".
        table.SetCell(row, pf::Rating,
                      std::to_string(random() % 6) + "." + std::to_string(random() % 100));
        // The ranges keep every part at two digits without padding: years 2010 to 2022, months 01
        // to 09, days 10 to 19.
        table.SetCell(row, pf::Added,
                      "20" + std::to_string(10 + random() % 13) + "-0" +
                          std::to_string(1 + random() % 9) + "-1" + std::to_string(random() % 10));
    }
    return table;
}

void BM_BuildAndSortEightLists(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const pf::WorkTable table = MakeTable(n);
    std::vector<size_t> rows(n);
    // Rows count from 1, as in MakeTable, so the last is n.
    std::iota(rows.begin(), rows.end(), size_t{1});
    for (auto _ : state) {
        pf::ResultList list(table, rows, ",");
        for (size_t option = 0; option < pf::kSortOptionCount; ++option)
            list.SortBy(static_cast<pf::SortOption>(option));
        benchmark::DoNotOptimize(list.RowAt(0));
    }
}
BENCHMARK(BM_BuildAndSortEightLists)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
