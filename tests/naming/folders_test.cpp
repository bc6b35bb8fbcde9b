#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

TEST(MakeFolderPath, CreatesTheMissingLevelsAndLeavesTheOthers) {
    struct Case {
        const char* name;
        std::string path;  // below the temporary folder
        std::vector<std::string> created;
    } cases[] = {
        {"three new levels", "Цел\\И\\Име Фамилия\\", {"Цел", "Цел/И", "Цел/И/Име Фамилия"}},
        {"no final backslash", "Цел\\И", {"Цел", "Цел/И"}},
        {"existing first level", "има\\нов", {"има/нов"}},
        {"every level exists", "има", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        dir.Write("има/бележка.txt", "остава");
        EXPECT_TRUE(MakeFolderPath(dir.internal(c.path)));
        for (const std::string& level : c.created)
            EXPECT_TRUE(fs::is_directory(dir.path() / level)) << level;
        EXPECT_EQ(dir.Read("има/бележка.txt"), "остава");
        size_t folders = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            folders += entry.is_directory();
        EXPECT_EQ(folders, c.created.size() + 1);  // the existing "има" beside them
    }
}

TEST(MakeFolderPath, ShortPathsDoNothing) {
    test::TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    for (const char* path : {"", "D:", "ab", "Ц"})
        EXPECT_TRUE(MakeFolderPath(path)) << path;
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // A relative path of three characters or more is made below the current folder.
    EXPECT_TRUE(MakeFolderPath("Цел\\И"));
    fs::current_path(before);
    EXPECT_TRUE(fs::is_directory(dir.path() / "Цел" / "И"));
}

TEST(MakeFolderPath, StopsAtALevelThatCannotBeMadeAndKeepsTheLevelsAbove) {
    test::TempDir dir;
    dir.Write("a/файл", "x");
    const Status made = MakeFolders(dir.internal("a\\файл\\b\\c"));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().number, static_cast<int>(ErrorNumber::FileAccess));
    EXPECT_NE(made.error().description.find("файл"), std::string::npos);
    EXPECT_EQ(dir.Read("a/файл"), "x");
    EXPECT_FALSE(fs::exists(dir.path() / "a/файл/b"));

    // The last level being a file is a failure too, not a folder that "exists".
    EXPECT_FALSE(MakeFolderPath(dir.internal("a\\файл")));
    EXPECT_TRUE(MakeFolderPath(dir.internal("a")));
}

// The system would read such a path only up to the NUL and so act on another folder.
TEST(MakeFolderPath, ALevelHoldingANulCharacterIsRefused) {
    using namespace std::string_literals;
    test::TempDir dir;
    dir.Write("има/бележка.txt", "остава");
    EXPECT_FALSE(FolderExists(dir.internal("има\0x"s)));
    EXPECT_FALSE(MakeFolderPath(dir.internal("нов\\а\0б\\в"s)));
    EXPECT_TRUE(fs::is_directory(dir.path() / "нов"));
    EXPECT_FALSE(fs::exists(dir.path() / "нов" / "а"));
}

}  // namespace
}  // namespace pf
