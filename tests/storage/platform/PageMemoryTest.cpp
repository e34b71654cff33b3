// Page memory comes from shared slabs: blocks never overlap, and a slab goes
// back to the system once all its blocks are returned, in whatever order.
#include "storage/platform/PageMemory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace graph::storage::platform {
namespace {

TEST(PageMemoryTest, BlocksAreDistinctAndSlabsGoWhenEmptied) {
    const std::size_t slabsBefore = PageMemory::slabCount();
    const std::size_t blocks = 2 * PageMemory::kBlocksPerSlab + 1;
    std::vector<std::uint8_t *> taken;
    for (std::size_t i = 0; i < blocks; ++i) {
        auto *block = static_cast<std::uint8_t *>(PageMemory::map(PageMemory::kBlock));
        std::memset(block, static_cast<int>(i & 0xff), PageMemory::kBlock);
        taken.push_back(block);
    }
    // A smaller request takes a whole block too, a larger one a mapping of its own.
    auto *small = static_cast<std::uint8_t *>(PageMemory::map(64 * 1024));
    auto *large = static_cast<std::uint8_t *>(PageMemory::map(3 * PageMemory::kBlock));
    std::memset(small, 0xee, 64 * 1024);
    std::memset(large, 0xdd, 3 * PageMemory::kBlock);
    EXPECT_LE(PageMemory::slabCount(), slabsBefore + 3);

    std::vector<std::uint8_t *> sorted = taken;
    sorted.push_back(small);
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); ++i)
        EXPECT_GE(sorted[i] - sorted[i - 1], static_cast<std::ptrdiff_t>(PageMemory::kBlock));
    for (std::size_t i = 0; i < blocks; ++i) {
        const auto expected = static_cast<std::uint8_t>(i & 0xff);
        ASSERT_EQ(taken[i][0], expected);
        ASSERT_EQ(taken[i][PageMemory::kBlock - 1], expected);
    }

    // Returned out of order (every other block first), as a pool's evictions would.
    for (std::size_t i = 0; i < blocks; i += 2)
        PageMemory::unmap(taken[i], PageMemory::kBlock);
    for (std::size_t i = 1; i < blocks; i += 2)
        PageMemory::unmap(taken[i], PageMemory::kBlock);
    PageMemory::unmap(large, 3 * PageMemory::kBlock);
    PageMemory::unmap(small, 64 * 1024);
    EXPECT_EQ(PageMemory::slabCount(), slabsBefore);
}

} // namespace
} // namespace graph::storage::platform
