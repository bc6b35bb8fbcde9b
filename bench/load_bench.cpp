// Index load against two floors, on made-up libraries of 70,000 and 1,000,000 works: `cat` of
// the file as a whole process (its output to /dev/null), and reading the file with as many
// threads as the load uses into memory touched beforehand. And the peak memory of loading the
// large one, taken in a child process so that nothing else in this program counts.
//
//   load_bench [--keep DIR]   (DIR keeps the generated files between runs)

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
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

// The threads the load uses at most, and its smallest part (as the reader splits the file).
constexpr size_t kLoadThreads = 8;
constexpr uint64_t kLeastPart = uint64_t{1} << 21;

// The first floor: cat as its own process, started and waited for.
void Cat(const std::string& folder) {
    const std::string native = pf::NativePath(pf::JoinPath(folder, pf::kIndexFileName));
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::execlp("cat", "cat", native.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cat failed\n");
        std::exit(1);
    }
}

// The second floor: the file read in as many parts as the load makes, each by its own thread,
// into memory that is already in place.
class ParallelRead {
  public:
    explicit ParallelRead(const std::string& folder)
        : m_file(pf::RandomAccessFile::Open(pf::JoinPath(folder, pf::kIndexFileName)).value()),
          m_memory(m_file.Size(), 1) {}

    void operator()() {
        const uint64_t size = m_file.Size();
        const size_t parts =
            static_cast<size_t>(std::clamp<uint64_t>(size / kLeastPart, 1, kLoadThreads));
        std::vector<std::thread> threads;
        for (size_t k = 0; k < parts; ++k) {
            threads.emplace_back([&, k] {
                const uint64_t begin = size * k / parts, end = size * (k + 1) / parts;
                constexpr size_t kChunk = size_t{1} << 18;
                for (uint64_t pos = begin; pos < end; pos += kChunk) {
                    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, end - pos));
                    if (!m_file.ReadAt(pos, m_memory.data() + pos, want))
                        std::exit(1);
                }
            });
        }
        for (auto& t : threads)
            t.join();
    }

  private:
    pf::RandomAccessFile m_file;
    std::vector<char> m_memory;  // filled once, so every page is in place
};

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

// The peak of this process's own memory (VmHWM): a fresh address space counts from exec on,
// where the peak a parent learns of its child also counts the copy of itself the fork made.
long OwnPeakKilobytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long peak = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1)
            break;
    }
    std::fclose(status);
    return peak;
}

// A fresh process (this program again, with --load-once) so that only the load counts; it
// writes its own peak into a pipe.
long PeakKilobytesOfLoad(const std::string& folder) {
    int ends[2];
    if (::pipe(ends) != 0)
        return -1;
    const std::string native = pf::NativePath(folder);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[0]);
        ::close(ends[1]);
        ::execl("/proc/self/exe", "load_bench", "--load-once", native.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[1]);
    char text[64] = {};
    size_t got = 0;
    for (ssize_t r;
         got + 1 < sizeof text && (r = ::read(ends[0], text + got, sizeof text - 1 - got)) > 0;)
        got += static_cast<size_t>(r);
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return got > 0 ? std::strtol(text, nullptr, 10) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--load-once") {
        Load(pf::InternalPath(argv[2]));
        std::printf("%ld\n", OwnPeakKilobytes());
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
        const int runs = works > 100000 ? 7 : 15;
        ParallelRead parallelRead(folder);
        const double cat = Time([&] { Cat(folder); }, runs);
        const double read = Time(parallelRead, runs);
        const double load = Time([&] { Load(folder); }, runs);
        std::printf(
            "%7zu works, %6.1f MB: cat %6.2f ms, threads into touched memory %6.2f ms, load "
            "%7.2f ms; load / cat %.2f, load / threaded read %.2f\n",
            works, static_cast<double>(bytes) / 1e6, cat, read, load, load / cat, load / read);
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
