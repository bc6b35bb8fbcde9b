// The sorts of the command line's list on a loaded catalogue, without the load and the lines:
// every sort key, all rows and the first ten, medians of several runs.
//
//   list_sort_bench DIR [RUNS [KEY]]   (DIR: a program folder with an index, such as the 1M
//                                       folder that bench/cli_bench.sh makes; KEY: one key only)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "catalogue/load_catalogue.h"
#include "platform/paths.h"
#include "results/sort_keys.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: list_sort_bench DIR [RUNS [KEY]]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    pf::CatalogueLoad load = pf::LoadCatalogue(pf::InternalPath(argv[1]), ",");
    if (!load) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    const pf::WorkTable& table = load.catalogue.works;
    std::vector<size_t> rows(table.WorkCount());
    std::iota(rows.begin(), rows.end(), size_t{1});
    const char* names[] = {"author", "title", "serie", "label", "year", "type", "rating", "added"};
    for (size_t option = 0; option < pf::kSortOptionCount; ++option) {
        if (argc > 3 && std::string(argv[3]) != names[option])
            continue;
        for (size_t limit : {rows.size(), size_t{10}}) {
            std::vector<double> times;
            for (int r = 0; r < runs; ++r) {
                const auto start = Clock::now();
                const std::vector<size_t> order =
                    pf::SortRows(table, rows, static_cast<pf::SortOption>(option), ",", limit);
                times.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (order.empty() && !rows.empty())
                    return 1;
            }
            std::printf("%-7s %-9s %8.1f ms\n", names[option],
                        limit == rows.size() ? "all" : "limit 10", Median(times));
        }
    }
    return 0;
}
