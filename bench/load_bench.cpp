// Index load against the plain cost of reading the same file and counting its lines, on made-up
// libraries of 70,000 and 1,000,000 works; and the peak memory of loading the large one, taken
// in a child process so that nothing else in this program counts.
//
//   load_bench [--keep DIR]   (DIR keeps the generated files between runs)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/work_table.h"
#include "library_generator.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Prepare(const std::filesystem::path& root, size_t works) {
    const auto dir = root / ("index-" + std::to_string(works));
    std::filesystem::create_directories(dir);
    const std::string folder = pf::InternalPath(dir.string());
    if (!std::filesystem::exists(dir / "pavrenta.filter.ttx")) {
        pf::gen::LibraryShape shape;
        shape.works = works;
        if (!pf::gen::WriteIndexFile(folder, shape)) {
            std::fprintf(stderr, "cannot write the index in %s\n", dir.c_str());
            std::exit(1);
        }
    }
    return folder;
}

// The floor: the file read into memory and its lines counted.
size_t ReadAndCount(const std::string& folder) {
    auto bytes = pf::ReadFileBytes(pf::JoinPath(folder, pf::kIndexFileName));
    size_t lines = 0;
    const char* p = bytes->data();
    const char* end = p + bytes->size();
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
        ++lines;
        ++p;
    }
    return lines + 1;
}

size_t Load(const std::string& folder) {
    auto table = pf::LoadIndex(folder);
    if (!table) {
        std::fprintf(stderr, "load failed: %s\n", table.error().description.c_str());
        std::exit(1);
    }
    return table->WorkCount();
}

template <class F>
double Time(F&& f, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        times.push_back(Ms(Clock::now() - t0));
    }
    return Median(times);
}

// A fresh process (this program again, with --load-once) so that only the load counts.
long PeakKilobytesOfLoad(const std::string& folder) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string native = pf::NativePath(folder);
        ::execl("/proc/self/exe", "load_bench", "--load-once", native.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--load-once") {
        Load(pf::InternalPath(argv[2]));
        return 0;
    }
    std::filesystem::path root;
    bool keep = false;
    if (argc == 3 && std::string(argv[1]) == "--keep") {
        root = argv[2];
        keep = true;
    } else {
        root = std::filesystem::temp_directory_path() /
               ("pf-load-bench-" + std::to_string(::getpid()));
    }

    for (size_t works : {size_t{70000}, size_t{1000000}}) {
        const std::string folder = Prepare(root, works);
        const auto bytes =
            std::filesystem::file_size(pf::NativePath(pf::JoinPath(folder, pf::kIndexFileName)));
        Load(folder);  // warm the page cache
        const int runs = works > 100000 ? 5 : 15;
        const double floor = Time([&] { ReadAndCount(folder); }, runs);
        const double load = Time([&] { Load(folder); }, runs);
        std::printf(
            "%7zu works, %6.1f MB: read and count lines %7.2f ms, load %7.2f ms, ratio %.2f\n",
            works, static_cast<double>(bytes) / 1e6, floor, load, load / floor);
        if (works == 1000000) {
            const long peak = PeakKilobytesOfLoad(folder);
            std::printf("%7zu works: peak memory of a load %.1f MB, %.2f times the file\n", works,
                        static_cast<double>(peak) / 1024.0,
                        static_cast<double>(peak) * 1024.0 / static_cast<double>(bytes));
        }
    }
    if (!keep)
        std::filesystem::remove_all(root);
    return 0;
}
