#include "storage/data/PagePool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace graph::storage {
namespace {

std::vector<std::uint8_t> page(std::uint8_t fill) { return std::vector<std::uint8_t>(16, fill); }

std::uint8_t firstByte(const PagePool::Page &p) { return p ? p->front() : 0; }

TEST(PagePoolTest, CapacityZeroCachesNothingAndCountsMisses) {
    PagePool pool(0);
    pool.put(128, page(1));
    EXPECT_EQ(pool.get(128), nullptr);
    EXPECT_EQ(pool.get(128), nullptr);
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(pool.misses(), 2u);
    EXPECT_EQ(pool.hits(), 0u);
}

TEST(PagePoolTest, EvictsLeastRecentlyUsed) {
    PagePool pool(2);
    pool.put(1, page(1));
    pool.put(2, page(2));
    ASSERT_NE(pool.get(1), nullptr); // 2 is now the least recently used
    pool.put(3, page(3));
    EXPECT_EQ(pool.get(2), nullptr);
    EXPECT_EQ(firstByte(pool.get(1)), 1);
    EXPECT_EQ(firstByte(pool.get(3)), 3);
    EXPECT_EQ(pool.size(), 2u);
}

// A hit flags its page; an eviction spares flagged pages once (clearing the
// flag) and takes the first unflagged one from the old end.
TEST(PagePoolTest, AHitSparesAPageFromTheNextEvictionOnly) {
    PagePool pool(3);
    pool.put(1, page(1));
    pool.put(2, page(2));
    pool.put(3, page(3));
    ASSERT_NE(pool.get(1), nullptr);
    pool.put(4, page(4)); // 1 is spared, 2 goes
    EXPECT_EQ(pool.get(2), nullptr);
    pool.put(5, page(5)); // 3 is now the oldest, never hit
    EXPECT_EQ(pool.get(3), nullptr);
    ASSERT_NE(pool.get(1), nullptr);
    pool.put(6, page(6)); // 1, hit again, is spared again; 4 goes
    EXPECT_EQ(pool.get(4), nullptr);
    EXPECT_EQ(firstByte(pool.get(1)), 1);
    EXPECT_EQ(pool.size(), 3u);
}

// Hits share the lock while puts, refreshes and evictions run beside them: a
// reader only ever sees whole pages of the offset it asked for.
TEST(PagePoolTest, ConcurrentHitsSeeWholePages) {
    PagePool pool(4);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop.load()) {
                for (std::uint8_t offset = 1; offset <= 8; ++offset) {
                    const PagePool::Page p = pool.get(offset);
                    if (p && (p->front() % 8 != offset % 8 || p->front() != p->back()))
                        ++wrong;
                }
            }
        });
    for (int round = 0; round < 2000; ++round) {
        const auto offset = static_cast<std::uint8_t>(round % 8 + 1);
        pool.put(offset, page(static_cast<std::uint8_t>(offset + 8 * (round % 2))));
        pool.refresh(offset % 8 + 1, [](PageBytes &bytes) {
            const auto value = static_cast<std::uint8_t>(bytes.front() ^ 8);
            std::fill(bytes.begin(), bytes.end(), value);
            return true;
        });
    }
    stop = true;
    for (auto &reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(pool.size(), 4u);
}

TEST(PagePoolTest, PuttingACachedOffsetReplacesItAndMakesItRecent) {
    PagePool pool(2);
    pool.put(1, page(1));
    pool.put(2, page(2));
    pool.put(1, page(9));
    pool.put(3, page(3)); // evicts 2, not the refreshed 1
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_EQ(firstByte(pool.get(1)), 9);
    EXPECT_EQ(pool.get(2), nullptr);
}

TEST(PagePoolTest, RemoveAndClearKeepCounters) {
    PagePool pool(4);
    EXPECT_EQ(pool.hitRate(), 0.0);
    pool.put(1, page(1));
    pool.put(2, page(2));
    pool.get(1);
    pool.get(7);
    pool.remove(99);
    pool.remove(1);
    EXPECT_EQ(pool.size(), 1u);
    pool.clear();
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(pool.hits(), 1u);
    EXPECT_EQ(pool.misses(), 1u);
    EXPECT_DOUBLE_EQ(pool.hitRate(), 0.5);
}

TEST(PagePoolTest, ALentPageOutlivesItsEviction) {
    PagePool pool(1);
    pool.put(1, page(1));
    const PagePool::Page held = pool.get(1);
    pool.put(2, page(2));
    pool.clear();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->back(), 1);
}

// A page's reference counts live in the pool's arena: a page a reader still
// holds stays readable after the pool is gone, and pages made by newPage come
// at the size asked for.
TEST(PagePoolTest, AHeldPageOutlivesThePool) {
    PagePool::Page held;
    {
        PagePool pool(2);
        auto fresh = pool.newPage(64);
        ASSERT_EQ(fresh->size(), 64u);
        (*fresh)[63] = 5;
        pool.putIfUnchanged(1, fresh, pool.generation());
        for (std::uint8_t offset = 2; offset < 40; ++offset)
            pool.put(offset, page(offset)); // evictions free cells for reuse
        pool.put(1, page(1));
        held = std::move(fresh);
    }
    EXPECT_EQ(held->back(), 5);
}

// A removed page's frame is taken by the next put before any page is
// evicted; past the capacity each put evicts exactly one.
TEST(PagePoolTest, RemovedFramesAreReusedBeforeEvicting) {
    PagePool pool(3);
    for (std::uint8_t offset = 1; offset <= 3; ++offset)
        pool.put(offset, page(offset));
    pool.remove(2);
    pool.put(4, page(4));
    EXPECT_EQ(pool.size(), 3u);
    for (std::uint8_t offset : {1, 3, 4})
        EXPECT_EQ(firstByte(pool.get(offset)), offset);
    for (std::uint8_t offset = 5; offset <= 9; ++offset) {
        pool.put(offset, page(offset));
        EXPECT_EQ(pool.size(), 3u);
        EXPECT_EQ(firstByte(pool.get(offset)), offset);
    }
}

TEST(PagePoolTest, APageReadBeforeAnInvalidationIsNotCached) {
    PagePool pool(4);
    const auto before = pool.generation();
    pool.remove(5); // a save invalidated a segment while the page was being read
    pool.putIfUnchanged(5, page(5), before);
    EXPECT_EQ(pool.get(5), nullptr);
    pool.putIfUnchanged(5, page(6), pool.generation());
    EXPECT_EQ(firstByte(pool.get(5)), 6);
}

TEST(PagePoolTest, RefreshPatchesInPlaceButNeverUnderAReader) {
    PagePool pool(4);
    pool.put(1, page(1));
    const auto writeFirst = [](std::uint8_t value) {
        return [value](PageBytes &bytes) {
            bytes[0] = value;
            return true;
        };
    };
    const PagePool::Page held = pool.get(1);
    const auto before = pool.generation();
    pool.refresh(1, writeFirst(7));
    EXPECT_GT(pool.generation(), before); // a read begun before the write is refused
    EXPECT_EQ(held->front(), 1);          // the reader's bytes did not change under it
    EXPECT_EQ(firstByte(pool.get(1)), 7);

    pool.refresh(1, [](PageBytes &) { return false; }); // the file could not be read
    EXPECT_EQ(pool.get(1), nullptr);
    pool.refresh(2, writeFirst(9)); // nothing cached: nothing made up
    EXPECT_EQ(pool.get(2), nullptr);
}

} // namespace
} // namespace graph::storage
