// Counts every allocation of this test program, so a test can show that a loop allocates
// nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "base/cp1251.h"
#include "base/date.h"
#include "criteria/criteria.h"

namespace {
std::atomic<long> g_allocations{0};
}

// The replacements pair malloc with free, which the compiler cannot see across them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace pf {
namespace {

TEST(CompiledCriterion, TestingCellsAllocatesNothing) {
    const CompiledCriterion text("фантастика ! ХУМОР & роман, ", false);
    const CompiledCriterion numeric("1992, 1993, 2001 - 2003 & 0.5-3000", true);
    const CompiledCriterion any("*", false);
    // The table's bytes, made before counting.
    const std::string cells[] = {
        "",
        cp1251::Encode(
            "  Научна фантастика|Хумор|Любовен роман|Исторически роман|Приключенски роман  "),
        "2002",
        "155|12",
        " 1 9 9 3 ",
        "4.50000000000000000000000000000000000000000000000000000000001",
    };
    bool sink = false;
    const long before = g_allocations.load();
    for (int round = 0; round < 3; ++round) {
        for (const std::string& cell : cells) {
            sink ^= text.Matches(cell);
            sink ^= numeric.Matches(cell);
            sink ^= any.Matches(cell);
            sink ^= ParseDate(cell).has_value();
        }
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
    EXPECT_TRUE(text.Matches(cells[1]));
    (void)sink;
}

}  // namespace
}  // namespace pf
