// A file mapped while other programs change it: a cut under a read reads as zeros and marks
// that mapping torn, every other change shows as changed, and the fault handler keeps to its
// own ranges while mappings come and go on other threads.

#include "platform/file_map.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

// Bytes that differ from page to page and are never zero.
std::string Pattern(size_t bytes, char salt) {
    std::string text(bytes, ' ');
    for (size_t i = 0; i < bytes; ++i)
        text[i] = static_cast<char>('A' + (i / 97 + static_cast<size_t>(salt)) % 26);
    return text;
}

// The file's modification time set well in the past, so that a write now moves it.
void AgeFile(const fs::path& path) {
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::unique_ptr<FileMapping> MapWhole(const test::TempDir& dir, const std::string& name) {
    auto file = RandomAccessFile::Open(dir.internal(name));
    if (!file)
        return nullptr;
    auto stamp = StampOf(*file);
    if (!stamp)
        return nullptr;
    // The mapping keeps a descriptor of its own; this one is closed on return.
    return FileMapping::Map(*file, static_cast<size_t>(file->Size()), *stamp);
}

void CutTo(const fs::path& path, off_t size) {
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

TEST(FileMapping, TellsACutUnderAReadApartFromOtherChanges) {
    const size_t size = 16 * kPage;
    const off_t third = static_cast<off_t>(5 * kPage + 321);
    struct Case {
        const char* name;
        std::function<void(const test::TempDir&, const fs::path&)> change;
        bool torn, changed;
        off_t cut;  // bytes from here read as zeros; -1: the bytes are not looked at
    };
    const Case cases[] = {
        {"left alone", [](const test::TempDir&, const fs::path&) {}, false, false,
         static_cast<off_t>(size)},
        {"another file renamed over its name (as a rebuild puts a new index in place)",
         [](const test::TempDir& dir, const fs::path& path) {
             dir.Write("new", "other bytes");
             fs::rename(dir.path() / "new", path);
         },
         false, false, static_cast<off_t>(size)},
        {"a byte written in place",
         [](const test::TempDir&, const fs::path& path) {
             const int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "X", 1, 100), 1);
             ::close(fd);
         },
         false, true, -1},
        {"cut inside its last page, which reads as zeros after the cut without a fault",
         [size](const test::TempDir&, const fs::path& path) {
             CutTo(path, static_cast<off_t>(size - 10));
         },
         false, true, static_cast<off_t>(size - 10)},
        {"cut to a third, then read past the cut",
         [third](const test::TempDir&, const fs::path& path) { CutTo(path, third); }, true, true,
         third},
        {"cut to nothing", [](const test::TempDir&, const fs::path& path) { CutTo(path, 0); }, true,
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string bytes = Pattern(size, 'x');
        dir.Write("file", bytes);
        const fs::path path = dir.path() / "file";
        AgeFile(path);
        const auto mapping = MapWhole(dir, "file");
        ASSERT_TRUE(mapping);
        ASSERT_EQ(mapping->size(), size);

        c.change(dir, path);
        const std::string read(mapping->data(), mapping->size());

        EXPECT_EQ(mapping->Torn(), c.torn);
        EXPECT_EQ(mapping->Changed(), c.changed);
        if (c.cut >= 0) {
            const auto cut = static_cast<size_t>(c.cut);
            EXPECT_EQ(read.substr(0, cut), bytes.substr(0, cut));
            EXPECT_EQ(read.substr(cut), std::string(size - cut, '\0'));
        }
    }
}

// One thread reads a mapping that is cut half-way through its read, while another maps, reads
// and unmaps other files all the time and a third mapping stays untouched.
TEST(FileMapping, AFaultMarksOnlyItsOwnMappingWhileOthersComeAndGo) {
    test::TempDir dir;
    const size_t readSize = 64 * kPage;
    const size_t cut = 16 * kPage + 123;
    dir.Write("kept", Pattern(8 * kPage + 5, 'k'));
    for (int k = 0; k < 4; ++k)
        dir.Write("churn" + std::to_string(k), Pattern(3 * kPage - static_cast<size_t>(k), 'c'));
    const auto kept = MapWhole(dir, "kept");
    ASSERT_TRUE(kept);

    std::atomic<bool> stop{false};
    std::atomic<int> churned{0}, churnedBad{0};
    std::thread churn([&] {
        while (!stop.load()) {
            for (int k = 0; k < 4; ++k) {
                const std::string name = "churn" + std::to_string(k);
                const auto mapping = MapWhole(dir, name);
                if (!mapping) {
                    ++churnedBad;
                    continue;
                }
                const std::string read(mapping->data(), mapping->size());
                if (read != Pattern(3 * kPage - static_cast<size_t>(k), 'c') || mapping->Torn() ||
                    mapping->Changed())
                    ++churnedBad;
                ++churned;
            }
        }
    });

    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "read" + std::to_string(round);
        const std::string bytes = Pattern(readSize, static_cast<char>(round));
        dir.Write(name, bytes);
        const auto mapping = MapWhole(dir, name);
        ASSERT_TRUE(mapping);

        std::atomic<bool> halfRead{false}, isCut{false};
        std::string read;
        int errnoAfter = 0;
        std::thread reader([&] {
            read.assign(mapping->data(), kPage * 8);
            halfRead.store(true);
            while (!isCut.load())
                std::this_thread::yield();
            errno = EDOM;
            read.append(mapping->data() + kPage * 8, readSize - kPage * 8);
            errnoAfter = errno;
        });
        while (!halfRead.load())
            std::this_thread::yield();
        CutTo(dir.path() / name, static_cast<off_t>(cut));
        isCut.store(true);
        reader.join();

        EXPECT_TRUE(mapping->Torn());
        EXPECT_TRUE(mapping->Changed());
        EXPECT_EQ(errnoAfter, EDOM) << "the fault handler changed errno";
        ASSERT_EQ(read.size(), readSize);
        EXPECT_EQ(read.substr(0, cut), bytes.substr(0, cut));
        EXPECT_EQ(read.find_first_not_of('\0', cut), std::string::npos);
        EXPECT_FALSE(kept->Torn());
        EXPECT_FALSE(kept->Changed());
    }
    stop.store(true);
    churn.join();
    EXPECT_GT(churned.load(), 0);
    EXPECT_EQ(churnedBad.load(), 0);
    EXPECT_EQ(std::string(kept->data(), kept->size()), Pattern(8 * kPage + 5, 'k'));
}

// A SIGBUS from a mapping that is not one of ours, right after the end of one of ours, still
// ends the program as it would without the handler, instead of reading zeros.
TEST(FileMapping, AFaultOutsideItsMappingsStillEndsTheProgram) {
    test::TempDir dir;
    dir.Write("ours", Pattern(2 * kPage, 'o'));
    dir.Write("foreign", Pattern(4 * kPage, 'f'));
    const auto ours = MapWhole(dir, "ours");
    ASSERT_TRUE(ours);
    const std::string foreign = (dir.path() / "foreign").string();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);  // the sanitizer's report of the fault is no test output
        const int fd = ::open(foreign.c_str(), O_RDONLY);
        void* after = const_cast<char*>(ours->data()) + 2 * kPage;
        void* p = ::mmap(after, 4 * kPage, PROT_READ, MAP_PRIVATE | MAP_FIXED_NOREPLACE, fd, 0);
        if (p == MAP_FAILED)
            p = ::mmap(nullptr, 4 * kPage, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED || ::ftruncate(::open(foreign.c_str(), O_WRONLY), 0) != 0)
            ::_exit(3);
        const volatile char first = *static_cast<const volatile char*>(p);
        (void)first;
        ::_exit(0);  // zeros were read: the handler took a fault that is not its own
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the child could not set up";
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a foreign fault was read as zeros";
    EXPECT_FALSE(ours->Torn());
}

}  // namespace
}  // namespace pf
