#include "platform/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"
#include "support/environment.h"
#include "support/temp_dir.h"

// GCC says so by a macro, Clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define PF_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PF_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(PF_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace pf {
namespace {

using test::EnvironmentValue;

// A made-up locale that writes numbers with a comma, compiled into a folder of its own; the
// other categories it lacks are not needed for the number format.
bool MakeCommaLocale(const test::TempDir& dir, const std::string& name,
                     const std::string& thousands = "") {
    dir.Write("comma.def", "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"" + thousands +
                               "\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    auto child = StartProcess("localedef", {"-c", "-i", (dir.path() / "comma.def").string(), "-f",
                                            "UTF-8", (dir.path() / name).string()});
    if (!child)
        return false;
    while (!child->WaitFor(std::chrono::milliseconds(100))) {
    }
    return std::filesystem::exists(dir.path() / name / "LC_NUMERIC");
}

// The number format follows LC_ALL, then LC_NUMERIC, then LANG, as the system takes them; the
// C locales need no files and give a point.
TEST(UserDecimalSeparator, FollowsTheVariablesInTheSystemsOrder) {
    const test::TempDir dir;
    if (!MakeCommaLocale(dir, "xx_PF.UTF-8"))
        GTEST_SKIP() << "localedef could not make a locale";
    const EnvironmentValue path("LOCPATH", dir.path().string());
    struct Case {
        const char* all;
        const char* numeric;
        const char* lang;
        const char* separator;
    };
    const Case cases[] = {
        {"", "", "", "."},
        {"", "", "C.UTF-8", "."},
        {"", "", "xx_PF.UTF-8", ","},
        {"", "xx_PF.UTF-8", "C.UTF-8", ","},
        {"", "C.UTF-8", "xx_PF.UTF-8", "."},
        {"C", "xx_PF.UTF-8", "xx_PF.UTF-8", "."},
        {"POSIX", "", "xx_PF.UTF-8", "."},
        {"xx_PF.UTF-8", "C", "C", ","},
        {"", "", "xx_NONE.UTF-8", "."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("LC_ALL=") + k.all + " LC_NUMERIC=" + k.numeric +
                     " LANG=" + k.lang);
        const EnvironmentValue all("LC_ALL", k.all);
        const EnvironmentValue numeric("LC_NUMERIC", k.numeric);
        const EnvironmentValue lang("LANG", k.lang);
#if defined(PF_ADDRESS_SANITIZER)
        // The C library keeps the folder list it splits out of LOCPATH and never frees it.
        const __lsan::ScopedDisabler keptByTheCLibrary;
#endif
        EXPECT_EQ(UserDecimalSeparator(), k.separator);
    }
}

// Counts are grouped by the format's separator; a Bulgarian format and one that names none (the
// C locales) take a narrow no-break space.
TEST(UserGroupSeparator, TakesTheFormatsOrANarrowNoBreakSpace) {
    const test::TempDir dir;
    if (!MakeCommaLocale(dir, "xx_PF.UTF-8", "<U0027>") || !MakeCommaLocale(dir, "yy_PF.UTF-8"))
        GTEST_SKIP() << "localedef could not make a locale";
    const EnvironmentValue path("LOCPATH", dir.path().string());
    const std::string narrow(kNarrowNoBreakSpace);
    struct Case {
        const char* lang;
        std::string separator;
    };
    const Case cases[] = {
        {"C.UTF-8", narrow},     {"C", narrow},           {"xx_PF.UTF-8", "'"},
        {"yy_PF.UTF-8", narrow}, {"bg_BG.UTF-8", narrow}, {"xx_NONE.UTF-8", narrow},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("LANG=") + k.lang);
        const EnvironmentValue all("LC_ALL", "");
        const EnvironmentValue numeric("LC_NUMERIC", "");
        const EnvironmentValue lang("LANG", k.lang);
#if defined(PF_ADDRESS_SANITIZER)
        const __lsan::ScopedDisabler keptByTheCLibrary;
#endif
        EXPECT_EQ(UserGroupSeparator(), k.separator);
    }
}

}  // namespace
}  // namespace pf
