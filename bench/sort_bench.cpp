// The authors' order of one work: a few authors as the library has them, and the many thousand
// that a broken export file can give one work.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "catalogue/sort_helpers.h"

namespace {

std::vector<std::string> AuthorEntries(size_t count) {
    std::mt19937 rng(3);
    std::vector<std::string> entries;
    for (size_t i = 0; i < count; ++i) {
        const unsigned position = rng() % 1000;
        std::string entry(3, '0');
        entry[0] = static_cast<char>('0' + position / 100);
        entry[1] = static_cast<char>('0' + position / 10 % 10);
        entry[2] = static_cast<char>('0' + position % 10);
        entries.push_back(entry + "Автор " + std::to_string(i));
    }
    return entries;
}

void BM_SortByPrefix(benchmark::State& state) {
    const std::vector<std::string> entries = AuthorEntries(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::string> list = entries;
        pf::SortByPrefix(list, false, 3);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortByPrefix)->Arg(3)->Arg(100)->Arg(30000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
