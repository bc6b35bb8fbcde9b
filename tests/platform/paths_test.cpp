/*
 * Checks how a folder typed by the user, with a relative start, doubled slashes, dot parts or a
 * trailing separator, becomes an absolute path in the internal form with backslashes.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace pf {
namespace {

// Runs the test from inside a folder and goes back where it was at the end.
class InFolder {
  public:
    explicit InFolder(const std::filesystem::path& folder)
        : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(m_previous); }

  private:
    std::filesystem::path m_previous;
};

TEST(AbsoluteFolder, TypedFolderBecomesAbsoluteWithoutDotPartsOrTrailingSeparator) {
    test::TempDir folder;
    // The current folder is read back with its symbolic links resolved, so the expected paths must
    // start from the canonical name too.
    const std::string here = InternalPath(std::filesystem::canonical(folder.path()).string());
    // Declared after the temporary folder and so destroyed before it: the process has gone back by
    // the time that folder's destructor runs.
    InFolder inside(std::filesystem::canonical(folder.path()));
    const struct {
        const char* typed;
        std::string expected;
    } cases[] = {
        {"books", here + "\\books"},
        {"books/", here + "\\books"},
        {"./books//new/", here + "\\books\\new"},
        {"books/../papers", here + "\\papers"},
        {".", here},
        {"/srv/library.example/", "\\srv\\library.example"},
        {"/", "\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(AbsoluteFolder(c.typed), c.expected);
    }
}

}  // namespace
}  // namespace pf
