/*
 * Checks how segments enter and leave a type's chain and what this does to the file. Each test
 * starts with an empty store, allocates or frees through the allocator, then compares three views:
 * the tracker's headers and chain ends, the store's own header, and the raw bytes or length on
 * disk. With segments of 131200 bytes behind a 128-byte file header, `kAt(0)` is 128 and `kAt(1)`
 * is 131328. Refused calls are checked for side effects too, by the free list or the file length
 * they leave.
 */
#include "StoreFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace graph::storage::testing {
namespace {

class SegmentAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override { store_.create(); }
    // Returns a copy, so call it again after each allocation or free; a header fetched earlier
    // would still show the old links.
    SegmentHeader header(uint64_t offset) { return store_.tracker->getSegmentHeader(offset); }

    // Must stay declared before `store_`: the store's path is built from it, and reverse
    // destruction closes the store before the directory goes.
    graph::testing::TempDir dir_;
    TestStore store_{dir_.file("a.db")};
};

TEST_F(SegmentAllocatorTest, FirstSegmentHeaderOnDisk) {
    EXPECT_EQ(store_.segments->allocateSegment(kNodeType, 512), 128u);
    // Whatever is not set below must be zero on disk, including the used count at 36 and the
    // inactive count at 40, as no slot is taken yet.
    std::vector<uint8_t> expected(128, 0);
    putLE<uint64_t>(expected, 0, 128);
    putLE<int64_t>(expected, 24, 1);
    putLE<uint32_t>(expected, 32, 512);
    putLE<uint32_t>(expected, 48, 64);
    EXPECT_EQ(readBytes(store_.path(), 128, 128), expected);
    EXPECT_EQ(fileSize(store_.path()), 128 + kSegmentSize);
    EXPECT_EQ(store_.tracker->getChainHead(kNodeType), 128u);
    // Another type starts its own chain but shares the file, so its first segment lands right
    // behind the node segment: 128 + 131200 = 131328.
    EXPECT_EQ(store_.segments->allocateSegment(kEdgeType, 512), 131328u);
}

TEST_F(SegmentAllocatorTest, ChainGrowsAtTheTailWithProvisionalStartIds) {
    const uint64_t a = store_.segments->allocateSegment(kNodeType, 512);
    const uint64_t b = store_.segments->allocateSegment(kNodeType, 512);
    EXPECT_EQ(header(b).startId, 514); // one above the first segment's 1 + 512
    EXPECT_EQ(header(a).nextSegment, b);
    EXPECT_EQ(header(b).prevSegment, a);
    EXPECT_EQ(store_.tracker->getChainTail(kNodeType), b);
}

// The writer's form names the startId itself; the chain must link exactly as
// with the provisional one, from the first segment (new head) on.
TEST_F(SegmentAllocatorTest, AllocationAtAGivenStartIdLinksAtTheTail) {
    const uint64_t a = store_.segments->allocateSegmentAt(kNodeType, 512, 1);
    const uint64_t b = store_.segments->allocateSegmentAt(kNodeType, 512, 900);
    const uint64_t c = store_.segments->allocateSegment(kNodeType, 512);
    EXPECT_EQ(store_.tracker->getChainHead(kNodeType), a);
    EXPECT_EQ(header(a).startId, 1);
    EXPECT_EQ(header(b).startId, 900);
    EXPECT_EQ(header(c).startId, 1413); // one above the highest startId + capacity, 900 + 512
    EXPECT_EQ(header(a).nextSegment, b);
    EXPECT_EQ(header(b).prevSegment, a);
    EXPECT_EQ(header(b).nextSegment, c);
    EXPECT_EQ(store_.tracker->getChainTail(kNodeType), c);
    // 513 is one slot more than a segment can hold.
    EXPECT_THAT(
        [&] { store_.segments->allocateSegmentAt(kNodeType, 513, 2000); },
        ::testing::ThrowsMessage<std::invalid_argument>(::testing::StrEq("Segment capacity exceeds 512 slots")));
}

TEST_F(SegmentAllocatorTest, InvalidTypeLeavesNothingBehind) {
    store_.segments->allocateSegment(kNodeType, 512);
    // Leaves a free segment ready for reuse, so the bad type below could do harm in two ways: by
    // taking that segment off the free list or by lengthening the file.
    store_.segments->freeSegment(kAt(0));
    EXPECT_THAT([&] { store_.segments->allocateSegment(6, 512); },
                ::testing::ThrowsMessage<std::invalid_argument>(::testing::StrEq("Invalid segment type")));
    EXPECT_EQ(store_.tracker->getFreeSegments(), std::vector<uint64_t>{kAt(0)});
    EXPECT_EQ(fileSize(store_.path()), 128 + kSegmentSize);
}

// A segment that started off a boundary could never be linked by a chain.
TEST_F(SegmentAllocatorTest, RefusesToAppendAfterAPartialSegment) {
    store_.segments->allocateSegment(kNodeType, 512);
    // 300 bytes after one whole segment give 128 + 131200 + 300 = 131628, the length named in the
    // message.
    const std::vector<uint8_t> stray(300, 0xAB);
    store_.io->append(stray.data(), stray.size());
    EXPECT_THAT([&] { store_.segments->allocateSegment(kNodeType, 512); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq(
                    "Cannot append a segment: the file length 131628 is not a whole number of segments")));
    EXPECT_EQ(fileSize(store_.path()), kAt(1) + 300);
}

TEST_F(SegmentAllocatorTest, FreeingUnlinksMiddleTailAndHead) {
    for (int i = 0; i < 4; ++i)
        store_.segments->allocateSegment(kNodeType, 512);
    // Gives the store's header a known head, so the checks below show that freeing the middle
    // leaves it alone and freeing the head moves it on.
    store_.header.chainHeads[kNodeType] = kAt(0);
    store_.save();

    store_.segments->freeSegment(kAt(1)); // middle
    EXPECT_EQ(header(kAt(0)).nextSegment, kAt(2));
    EXPECT_EQ(header(kAt(2)).prevSegment, kAt(0));
    // Both neighbours had a link changed, so both must be marked for the next save, or the file
    // would still point at the freed segment.
    EXPECT_TRUE(store_.tracker->isDirty(kAt(0)));
    EXPECT_TRUE(store_.tracker->isDirty(kAt(2)));
    EXPECT_EQ(store_.header.chainHeads[kNodeType], kAt(0));

    store_.segments->freeSegment(kAt(3)); // tail
    EXPECT_EQ(header(kAt(2)).nextSegment, 0u);
    EXPECT_EQ(store_.tracker->getChainTail(kNodeType), kAt(2));

    store_.segments->freeSegment(kAt(0)); // head
    EXPECT_EQ(store_.tracker->getChainHead(kNodeType), kAt(2));
    EXPECT_EQ(store_.header.chainHeads[kNodeType], kAt(2));

    store_.segments->freeSegment(kAt(2)); // the only one left
    // 0 stands for no segment; it can't be a real offset because the first segment starts at 128.
    EXPECT_EQ(store_.tracker->getChainHead(kNodeType), 0u);
    EXPECT_EQ(store_.tracker->getChainTail(kNodeType), 0u);
    EXPECT_EQ(store_.header.chainHeads[kNodeType], 0u);

    // Freed headers are blank but for type 255.
    std::vector<uint8_t> blank(128, 0);
    blank[44] = 255;
    // No save has run since the frees, so the blank header must have been written by `freeSegment`
    // itself.
    EXPECT_EQ(readBytes(store_.path(), kAt(1), 128), blank);
}

TEST_F(SegmentAllocatorTest, ReusesTheLowestFreeSegmentWithItsOldBytes) {
    for (int i = 0; i < 3; ++i)
        store_.segments->allocateSegment(kNodeType, 512);
    // Marks the first data byte, just past the 128-byte segment header, to see whether it outlives
    // both the free and the reuse.
    writeBytes(store_.path(), kAt(0) + 128, {0xAB});
    store_.segments->freeSegment(kAt(2));
    store_.segments->freeSegment(kAt(0));
    // `kAt(2)` was freed first, yet `kAt(0)` is handed out, and to another type than the one that
    // held it.
    EXPECT_EQ(store_.segments->allocateSegment(kEdgeType, 512), kAt(0));
    // Reuse does not clear the data area, so code that takes a segment back can't assume zeros
    // there.
    EXPECT_EQ(readBytes(store_.path(), kAt(0) + 128, 1), std::vector<uint8_t>{0xAB});
    EXPECT_EQ(fileSize(store_.path()), 128 + 3 * kSegmentSize);
}

} // namespace
} // namespace graph::storage::testing
