// Rebuild of generated libraries of 70,000 and 1,000,000 works. The export files are generated
// into a temporary folder at the first run of each size and removed at exit.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "catalogue/rebuild.h"
#include "library_generator.h"
#include "platform/paths.h"

namespace {

// Times pf::Rebuild on a folder of generated exports and reports the peak memory of the process
// beside the time. The benchmark asks FolderOf for its folder before the timed loop, so generating
// the exports is not measured. FolderOf keeps one Folder per size in a static map, so later runs
// of a size reuse the same folder.
class Folder {
  public:
    explicit Folder(size_t works) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pf-rebuild-XXXXXX").string();
        // mkdtemp writes the final name into tmpl itself, so the path is taken from it only
        // afterwards.
        if (::mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        m_path = tmpl;
        const std::string folder = pf::InternalPath(m_path.string());
        if (!pf::gen::WriteExports(folder, {works, 1}).ok())
            std::abort();
        std::filesystem::copy_file(PF_SOURCE_DIR "/data/pavrenta.filter.ini",
                                   m_path / "pavrenta.filter.ini");
    }
    ~Folder() { std::filesystem::remove_all(m_path); }
    std::string Internal() const { return pf::InternalPath(m_path.string()); }

  private:
    std::filesystem::path m_path;
};

const Folder& FolderOf(size_t works) {
    static std::map<size_t, std::unique_ptr<Folder>> folders;
    auto& folder = folders[works];
    if (!folder)
        folder = std::make_unique<Folder>(works);
    return *folder;
}

double PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, so 204800 becomes 200.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Rebuild(benchmark::State& state) {
    const Folder& folder = FolderOf(static_cast<size_t>(state.range(0)));
    pf::RebuildSink sink;
    for (auto _ : state) {
        const pf::RebuildOutcome outcome = pf::Rebuild(folder.Internal(), sink);
        if (!outcome.succeeded)
            state.SkipWithError(outcome.message.text.c_str());
    }
    state.counters["peak_rss_mb"] = PeakRssMb();
}

// The smaller size is registered first because the peak never falls within a process.
BENCHMARK(BM_Rebuild)->Arg(70'000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Rebuild)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
