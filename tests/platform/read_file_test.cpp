// Whole-file reads: the size the system reports is only a hint, so a file that reports none (as
// those of /proc do) is read to its end all the same, but never past the reader's limit; and only
// ordinary files are read, so that a named pipe, a device or a folder is refused at once.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

constexpr uint64_t kLimit = uint64_t{64} << 20;

TEST(ReadFileBytes, ReadsEveryByteWhateverTheSize) {
    const test::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"NUL and high bytes", std::string("a\0\xff\r\n", 5)},
        {"a page exactly", std::string(4096, 'p')},
        {"a page and a byte", std::string(4097, 'q')},
        {"several megabytes", std::string(3 << 20, 'r') + "end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write(c.name, c.bytes);
        const Result<std::string> read = ReadFileBytes(dir.internal(c.name), kLimit);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read.value(), c.bytes);
        std::string chunks;
        ASSERT_TRUE(ReadFileChunks(
                        dir.internal(c.name), [&](std::string_view piece) { chunks += piece; },
                        kLimit, 1000)
                        .ok());
        EXPECT_EQ(chunks, c.bytes);
    }
    EXPECT_EQ(ReadFileBytes(dir.internal("missing"), kLimit).error().number,
              static_cast<int>(ErrorNumber::FileNotFound));
}

TEST(ReadFileBytes, AFileThatReportsNoSizeIsReadToItsEnd) {
    // Some kilobytes for every mapping of this process.
    const Result<std::string> smaps = ReadFileBytes(InternalPath("/proc/self/smaps"), kLimit);
    ASSERT_TRUE(smaps.ok());
    EXPECT_GT(smaps.value().size(), 16384u);
    EXPECT_EQ(smaps.value().find("[stack]"), smaps.value().rfind("[stack]")) << "read twice";
    EXPECT_NE(smaps.value().find("[stack]"), std::string::npos);
    EXPECT_EQ(smaps.value().back(), '\n');
}

// Runs a read on a thread of its own: one that waits for ever fails the test instead of
// hanging it (the thread is then left behind).
template <class Read>
auto WithinSeconds(Read read) {
    auto task = std::make_shared<std::packaged_task<decltype(read())()>>(std::move(read));
    auto result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    return result.wait_for(std::chrono::seconds(10)) == std::future_status::ready
               ? std::optional(result.get())
               : std::nullopt;
}

TEST(ReadFileBytes, OverItsLimitAFileIsRefusedNotRead) {
    const test::TempDir dir;
    dir.Write("exact", std::string(1000, 'e'));
    dir.Write("over", std::string(1001, 'o'));
    EXPECT_TRUE(ReadFileBytes(dir.internal("exact"), 1000).ok());
    struct Case {
        const char* name;
        std::string path;
        uint64_t limit;
    };
    const Case cases[] = {
        {"a byte over", dir.internal("over"), 1000},
        // Reports no size, and gives more than the limit as it is read.
        {"grows past its size", InternalPath("/proc/self/smaps"), 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = ReadFileBytes(c.path, c.limit);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().number, static_cast<int>(ErrorNumber::Overflow));
        EXPECT_NE(read.error().description.find("твърде голям"), std::string::npos)
            << read.error().description;
        size_t handed = 0;
        const Status chunks = ReadFileChunks(
            c.path, [&](std::string_view piece) { handed += piece.size(); }, c.limit, 512);
        ASSERT_FALSE(chunks.ok());
        EXPECT_EQ(chunks.error().number, static_cast<int>(ErrorNumber::Overflow));
        EXPECT_LE(handed, c.limit);
    }
}

TEST(ReadFileBytes, ANamedPipeADeviceOrAFolderIsRefusedAtOnce) {
    const test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zeros");
    std::filesystem::create_directory(dir.path() / "folder");
    struct Case {
        const char* name;
        std::string path;
        std::string_view kind;
    };
    const Case cases[] = {
        {"a named pipe with no writer", dir.internal("pipe"), "именуван канал"},
        {"/dev/zero, of size 0 and no end", InternalPath("/dev/zero"), "устройство"},
        {"a link to /dev/zero", dir.internal("zeros"), "устройство"},
        {"a folder", dir.internal("folder"), "папка"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checks = [&](const Error& error) {
            EXPECT_EQ(error.number, static_cast<int>(ErrorNumber::FileAccess));
            EXPECT_NE(error.description.find("не е обикновен файл: " + std::string(c.kind)),
                      std::string::npos)
                << error.description;
        };
        const std::string path = c.path;
        const auto whole = WithinSeconds([path] { return ReadFileBytes(path, kLimit); });
        ASSERT_TRUE(whole) << "the read waits";
        ASSERT_FALSE(whole->ok());
        checks(whole->error());
        const auto chunks = WithinSeconds([path] {
            return ReadFileChunks(
                path, [](std::string_view) {}, kLimit);
        });
        ASSERT_TRUE(chunks) << "the read waits";
        ASSERT_FALSE(chunks->ok());
        checks(chunks->error());
        const auto opened = WithinSeconds([path] { return RandomAccessFile::Open(path); });
        ASSERT_TRUE(opened) << "the open waits";
        ASSERT_FALSE(opened->ok());
        checks(opened->error());
    }
}

}  // namespace
}  // namespace pf
