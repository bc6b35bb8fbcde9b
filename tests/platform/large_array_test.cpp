#include "platform/large_array.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace pf {
namespace {

// Values that tell every position apart, so a block that lost or moved part of its contents
// while it grew shows at once.
uint32_t ValueAt(size_t i) {
    return static_cast<uint32_t>(i * 2654435761u);
}

bool HoldsValuesUpTo(const LargeArray<uint32_t>& a, size_t n) {
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != ValueAt(i))
            return false;
    }
    return true;
}

// Growth passes from the allocator's small blocks to the system's mapped blocks (2 MiB and up)
// and on through larger mapped blocks; the contents must survive every step.
TEST(LargeArray, ContentsSurviveGrowthFromSmallToMappedBlocks) {
    const struct {
        const char* what;
        size_t count;
    } cases[] = {
        {"small block only", 1000},
        {"just below the first mapped block", (size_t{1} << 21) / sizeof(uint32_t) - 1},
        {"into the first mapped block", (size_t{1} << 21) / sizeof(uint32_t) + 1},
        {"through several mapped blocks", 5'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LargeArray<uint32_t> a;
        for (size_t i = 0; i < c.count; ++i)
            a.push_back(ValueAt(i));
        ASSERT_TRUE(HoldsValuesUpTo(a, c.count));

        // A copy and a move carry the same values; the source of the move is left empty.
        LargeArray<uint32_t> copy(a);
        EXPECT_TRUE(HoldsValuesUpTo(copy, c.count));
        LargeArray<uint32_t> moved(std::move(copy));
        EXPECT_TRUE(HoldsValuesUpTo(moved, c.count));
        EXPECT_TRUE(copy.empty());

        // Growing by Resize keeps the old values and zero-fills the new ones.
        a.Resize(c.count * 3);
        for (size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(a[i], ValueAt(i)) << i;
        for (size_t i = c.count; i < a.size(); ++i)
            ASSERT_EQ(a[i], 0u) << i;
    }
}

}  // namespace
}  // namespace pf
