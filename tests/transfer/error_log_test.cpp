/*
 * Checks that the error log grows line by line in Windows-1251 with CR LF ends, and that a failed
 * write comes back as false.
 */
#include "transfer/error_log.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pf {
namespace {

TEST(ErrorLog, AppendsWindows1251LinesWithCrLfAndCreatesTheFile) {
    test::TempDir program;
    program.Write("other.txt", "");
    ASSERT_TRUE(AppendErrorLog(program.internal(), "Cannot copy file 7"));
    ASSERT_TRUE(AppendErrorLog(program.internal(), "Doubled file /a/Я.fb2 to /b/Я.fb2"));
    EXPECT_EQ(program.Read("pavrenta.filter.err"),
              "Cannot copy file 7\r\nDoubled file /a/\xDF.fb2 to /b/\xDF.fb2\r\n");
}

TEST(ErrorLog, AnUnwritableLogIsReportedToTheCaller) {
    test::TempDir program;
    // The test makes no folder нищо, so the log has nowhere to be created.
    EXPECT_FALSE(AppendErrorLog(program.internal("нищо"), "Cannot copy file 1"));
}

}  // namespace
}  // namespace pf
