// A whole file read in one go: the size the system reports is only a hint, so a file that
// reports none (as those of /proc do) is read to its end all the same.

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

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
        const Result<std::string> read = ReadFileBytes(dir.internal(c.name));
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read.value(), c.bytes);
    }
    EXPECT_FALSE(ReadFileBytes(dir.internal("missing")).ok());
    EXPECT_FALSE(ReadFileBytes(dir.internal()).ok()) << "a folder is no file";
}

TEST(ReadFileBytes, AFileThatReportsNoSizeIsReadToItsEnd) {
    // Some kilobytes for every mapping of this process.
    const Result<std::string> smaps = ReadFileBytes(InternalPath("/proc/self/smaps"));
    ASSERT_TRUE(smaps.ok());
    EXPECT_GT(smaps.value().size(), 16384u);
    EXPECT_EQ(smaps.value().find("[stack]"), smaps.value().rfind("[stack]")) << "read twice";
    EXPECT_NE(smaps.value().find("[stack]"), std::string::npos);
    EXPECT_EQ(smaps.value().back(), '\n');
}

}  // namespace
}  // namespace pf
