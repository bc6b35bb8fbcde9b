/*
 * Runs FindPacker against a temporary program folder and a PATH that holds only one temporary
 * folder, so packers installed on the machine cannot affect the result.
 */
#include "platform/packer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

TEST(FindPacker, ThePackerBesideTheProgramComesBeforePath) {
    const struct {
        const char* name;
        bool beside, besideExecutable;
        std::vector<const char*> onPath;
        std::string expected;  // "beside", a name on PATH, or "" for none
    } cases[] = {
        {"beside the program", true, true, {"7za"}, "beside"},
        {"a file that cannot run is passed over", true, false, {"7zz"}, "7zz"},
        {"7za before 7z before 7zz", false, false, {"7zz", "7z", "7za"}, "7za"},
        {"7z before 7zz", false, false, {"7zz", "7z"}, "7z"},
        {"none", false, false, {}, ""},
    };
    const std::string oldPath = std::getenv("PATH");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir program, bin;
        if (c.beside) {
            program.Write("7za", "#!/bin/sh\n");
            // With read permission alone the file exists but cannot be run, which is what the
            // second case needs to reach 7zz on PATH.
            fs::permissions(program.path() / "7za",
                            c.besideExecutable ? fs::perms::owner_all : fs::perms::owner_read);
        }
        for (const char* name : c.onPath) {
            bin.Write(name, "#!/bin/sh\n");
            fs::permissions(bin.path() / name, fs::perms::owner_all);
        }
        ::setenv("PATH", bin.path().c_str(), 1);
        // PATH is put back right after this call, so the checks and the next case start from the
        // old value.
        const auto found = FindPacker(program.internal());
        ::setenv("PATH", oldPath.c_str(), 1);

        // Comparing the optional with a string also fails when nothing was found, so the other
        // branches need no separate check.
        if (c.expected.empty())
            EXPECT_FALSE(found.has_value());
        else if (c.expected == "beside")
            EXPECT_EQ(found, (program.path() / "7za").string());
        else
            EXPECT_EQ(found, (bin.path() / c.expected).string());
    }
}

}  // namespace
}  // namespace pf
