// The transfer run: copying many small files against cp, and the passes over a large
// catalogue with a small selection. Both copies are timed by the wall clock around the whole
// work, cp as a whole process, and each reports the CPU time it took: the run's own process,
// cp's as a child. Then the command-line program as a whole process against cp and against a
// shell loop of one 7za call per file, copying and packing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "library_generator.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "transfer/transfer_run.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

// What a window's sink costs: an atomic stop flag and the percent kept for the next refresh.
class QuietSink : public TransferSink {
  public:
    bool StopRequested() override { return m_stop.load(std::memory_order_relaxed); }
    void State(const TransferProgress& progress) override {
        m_percent.store(progress.percent, std::memory_order_relaxed);
    }

  private:
    std::atomic<bool> m_stop{false};
    std::atomic<float> m_percent{0};
};

struct Folder {
    Folder() {
        std::string name = (fs::temp_directory_path() / "pf-bench-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

// Works 1 to n, the selected ones with their file "<id>.fb2" in the source folder.
Catalogue MakeCatalogue(size_t n, size_t every, const fs::path& source) {
    Catalogue c;
    c.works = WorkTable(n);
    c.filter = {.activeCriteria = 1, .matchTotal = 0};
    const std::string body(2048, 'x');
    for (size_t row = every; row <= n; row += every) {
        c.works.SetCell(row, Column::Id, std::to_string(row));
        c.works.SetCell(row, Column::Title, "Заглавие " + std::to_string(row));
        c.works.SetCell(row, Column::Weight, "2");
        c.works.SetMatchCount(row, 1);
        ++c.filter.matchTotal;
        std::ofstream(source / (std::to_string(row) + ".fb2")) << body;
    }
    return c;
}

Settings MakeSettings(const fs::path& source, const fs::path& target) {
    Settings s;
    s.dirSource = source.string();
    s.dirTarget = target.string();
    s.sourceFormat = "<ID>";
    s.targetFormat = "<TITLE>";
    return s;
}

constexpr size_t kSmallFiles = 10000;

double CpuSeconds(int who) {
    struct rusage usage {};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Times one copy by the wall clock and adds the CPU time of `who` it took.
template <class Copy>
void TimeCopy(benchmark::State& state, int who, double& cpu, Copy&& copy) {
    const double cpuBefore = CpuSeconds(who);
    const auto start = std::chrono::steady_clock::now();
    copy();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu += CpuSeconds(who) - cpuBefore;
}

void ReportCpu(benchmark::State& state, double cpu) {
    state.counters["cpu_ms"] =
        benchmark::Counter(1000.0 * cpu / static_cast<double>(state.iterations()));
}

struct SmallFiles {
    Folder root;
    fs::path source = root.path / "source";
    Catalogue catalogue;
    SmallFiles() {
        fs::create_directory(source);
        catalogue = MakeCatalogue(kSmallFiles, 1, source);
        catalogue.programFolder = InternalPath(root.path.string());
    }
    static SmallFiles& Get() {
        static SmallFiles files;
        return files;
    }
};

void BM_CopySmallFilesWithTransfer(benchmark::State& state) {
    SmallFiles& files = SmallFiles::Get();
    const fs::path target = files.root.path / "target";
    double cpu = 0;
    for (auto _ : state) {
        fs::remove_all(target);
        fs::create_directory(target);
        const Settings settings = MakeSettings(files.source, target);
        QuietSink sink;
        TimeCopy(state, RUSAGE_SELF, cpu, [&] {
            const TransferOutcome outcome = RunTransfer(files.catalogue, settings, sink);
            if (outcome.statistics.copied != static_cast<int32_t>(kSmallFiles))
                state.SkipWithError("not every file was copied");
        });
    }
    ReportCpu(state, cpu);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSmallFiles));
}
BENCHMARK(BM_CopySmallFilesWithTransfer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

void BM_CopySmallFilesWithCp(benchmark::State& state) {
    SmallFiles& files = SmallFiles::Get();
    const fs::path target = files.root.path / "target";
    double cpu = 0;
    for (auto _ : state) {
        fs::remove_all(target);
        TimeCopy(state, RUSAGE_CHILDREN, cpu, [&] {
            auto cp = StartProcess("cp", {"-r", files.source.string(), target.string()});
            if (!cp || !cp->WaitFor(std::chrono::minutes(5)) || cp->ExitCode() != 0)
                state.SkipWithError("cp failed");
        });
    }
    ReportCpu(state, cpu);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSmallFiles));
}
BENCHMARK(BM_CopySmallFilesWithCp)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// Whole processes side by side: the command-line program against its peer, each timed from
// its start to its end, with the CPU of the process and of everything it started (children's
// rusage: cp's own, or the shell's with its 7za processes).
struct ProcessLibrary {
    Folder root;
    std::string folder;  // the program folder: an index of kWorks works, their files in mirror/
    std::string cli;
    static constexpr size_t kWorks = 20000;
    static constexpr size_t kPacked = 2000;
    ProcessLibrary() {
        folder = InternalPath((root.path / "library").string());
        fs::create_directory(NativePath(folder));
        const gen::LibraryShape shape{.works = kWorks};
        if (!gen::WriteIndexFile(folder, shape) || !CreateFolder(JoinPath(folder, "mirror")) ||
            !gen::WriteWorkFiles(JoinPath(folder, "mirror"), shape, kWorks))
            std::abort();
        cli = (fs::read_symlink("/proc/self/exe").parent_path() / "pavrenta.filter-cli").string();
        // The works to pack, on their own for the shell loop.
        fs::create_directories(root.path / "pack");
        for (const auto& group : fs::directory_iterator(NativePath(JoinPath(folder, "mirror")))) {
            if (group.path().filename() == "00001-01000" ||
                group.path().filename() == "01001-02000")
                fs::copy(group.path(), root.path / "pack" / group.path().filename());
        }
    }
    static ProcessLibrary& Get() {
        static ProcessLibrary library;
        return library;
    }
};

// Runs the program once per iteration after `prepare`, untimed; the counter cpu_s is the CPU of
// the process and its own children per run.
void TimeProcess(benchmark::State& state, const std::string& program,
                 const std::vector<std::string>& arguments, const std::function<void()>& prepare) {
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        // What the last run wrote is on the disk before this one starts.
        ::sync();
        const double before = CpuSeconds(RUSAGE_CHILDREN);
        state.ResumeTiming();
        auto child = StartProcess(program, arguments);
        if (!child || !child->WaitFor(std::chrono::minutes(10)) || child->ExitCode() != 0) {
            state.SkipWithError((program + " failed").c_str());
            break;
        }
        state.PauseTiming();
        cpu += CpuSeconds(RUSAGE_CHILDREN) - before;
        state.ResumeTiming();
    }
    state.counters["cpu_s"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}

std::vector<std::string> CopyArguments(const ProcessLibrary& library, const fs::path& target,
                                       size_t works, bool pack) {
    std::vector<std::string> arguments = {"--dir",
                                          NativePath(library.folder),
                                          "copy",
                                          "--number",
                                          "1-" + std::to_string(works),
                                          "--dir-source",
                                          NativePath(JoinPath(library.folder, "mirror")),
                                          "--source-format",
                                          "<01000>\\<ID5>",
                                          "--target-format",
                                          "<01000>\\<ID5>",
                                          "--dir-target",
                                          target.string(),
                                          "--create-target"};
    if (pack)
        arguments.push_back("--compress-fb2");
    return arguments;
}

// 20,000 files of 0.7 kB in 20 folders, named as in the source.
void BM_CopyProcess_Cli(benchmark::State& state) {
    ProcessLibrary& library = ProcessLibrary::Get();
    const fs::path target = library.root.path / "target";
    TimeProcess(state, library.cli, CopyArguments(library, target, ProcessLibrary::kWorks, false),
                [&] {
                    fs::remove_all(target);
                    fs::remove(NativePath(JoinPath(library.folder, "pavrenta.filter.err")));
                });
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ProcessLibrary::kWorks));
}
BENCHMARK(BM_CopyProcess_Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

void BM_CopyProcess_Cp(benchmark::State& state) {
    ProcessLibrary& library = ProcessLibrary::Get();
    const fs::path target = library.root.path / "target";
    TimeProcess(state, "cp",
                {"-r", NativePath(JoinPath(library.folder, "mirror")), target.string()},
                [&] { fs::remove_all(target); });
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ProcessLibrary::kWorks));
}
BENCHMARK(BM_CopyProcess_Cp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

// 2,000 works copied and packed, against a shell loop of one 7za call per file.
void BM_PackProcess_Cli(benchmark::State& state) {
    ProcessLibrary& library = ProcessLibrary::Get();
    const fs::path target = library.root.path / "target";
    TimeProcess(state, library.cli, CopyArguments(library, target, ProcessLibrary::kPacked, true),
                [&] {
                    fs::remove_all(target);
                    fs::remove(NativePath(JoinPath(library.folder, "pavrenta.filter.err")));
                });
    state.counters["processors"] = static_cast<double>(ProcessorCount());
}
BENCHMARK(BM_PackProcess_Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PackProcess_ShellLoop(benchmark::State& state) {
    ProcessLibrary& library = ProcessLibrary::Get();
    const fs::path pack = library.root.path / "pack";
    TimeProcess(
        state, "sh",
        {"-c", "for f in \"$1\"/*/*.fb2; do 7za a -spd -- \"$f.zip\" \"$f\" >/dev/null; done", "sh",
         pack.string()},
        [&] {
            for (const auto& entry : fs::recursive_directory_iterator(pack)) {
                if (entry.path().extension() == ".zip")
                    fs::remove(entry.path());
            }
        });
}
BENCHMARK(BM_PackProcess_ShellLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A million works, ten of them selected: nearly all the time goes into the two passes.
void BM_LargeCatalogueSmallSelection(benchmark::State& state) {
    Folder root;
    const fs::path source = root.path / "source", target = root.path / "target";
    fs::create_directory(source);
    Catalogue catalogue = MakeCatalogue(1000000, 100000, source);
    catalogue.programFolder = InternalPath(root.path.string());
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(target);
        fs::create_directory(target);
        const Settings settings = MakeSettings(source, target);
        QuietSink sink;
        state.ResumeTiming();
        const TransferOutcome outcome = RunTransfer(catalogue, settings, sink);
        if (outcome.statistics.copied != 10)
            state.SkipWithError("not every file was copied");
    }
}
BENCHMARK(BM_LargeCatalogueSmallSelection)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace pf

BENCHMARK_MAIN();
