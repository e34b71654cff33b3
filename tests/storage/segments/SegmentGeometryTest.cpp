/*
 * Checks the byte layout of segments in a store file and the state the tracker keeps for them.
 * Each test builds a store in its own temporary directory, changes it through the tracker or the
 * segment allocator, then compares raw bytes of the file or the tracker's answers. Header and
 * bitmap bytes are read after a save, whereas a slot written through the tracker shows in the file
 * at once. The offsets follow from a 128-byte file header and segments of 131200 bytes, each a
 * 128-byte header and 512 slots of 256 bytes.
 */
#include "StoreFixture.hpp"

#include "storage/records/Node.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace graph::storage::testing {
namespace {

// Ids run from first to first + count - 1, and each node gets ten times its id as its label, so a
// label shows which record was read.
std::vector<Node> nodes(int64_t first, int64_t count) {
    std::vector<Node> result;
    for (int64_t id = first; id < first + count; ++id)
        result.emplace_back(id, id * 10);
    return result;
}

TEST(SegmentGeometryTest, SixHundredConsecutiveRecordsFillTwoSegments) {
    graph::testing::TempDir dir;
    TestStore store(dir.file("geo.db"));
    store.create();
    const int64_t k = 7;
    store.place(nodes(k, 600));
    store.save();
    store.close();

    // With k = 7 the ids are 7 to 606: the first segment takes 7 to 518 and the other 88 start the
    // second at 519. A wrong size ends the test here, as the reads below need both segments.
    ASSERT_EQ(fileSize(store.path()), 128 + 2 * kSegmentSize);
    const auto fileHeader = readBytes(store.path(), 0, 128);
    EXPECT_EQ(getLE<uint64_t>(fileHeader, 8), 128u);               // node chain head
    EXPECT_EQ(getLE<uint64_t>(fileHeader, 56), uint64_t(k + 599)); // node max id

    struct Expected {
        uint64_t offset, next, prev;
        int64_t startId;
        uint32_t used;
        std::size_t fullBitmapBytes;
    };
    std::vector<uint8_t> checksums;
    // The second offset is 128 + 131200 = 131328. Its 88 used slots fill 88 / 8 = 11 whole bitmap
    // bytes, so no byte is partly set.
    for (const Expected &e : {Expected{128, 131328, 0, k, 512, 64}, Expected{131328, 0, 128, k + 512, 88, 11}}) {
        SCOPED_TRACE(e.offset);
        const auto h = readBytes(store.path(), e.offset, 128);
        EXPECT_EQ(getLE<uint64_t>(h, 0), e.offset);
        EXPECT_EQ(getLE<uint64_t>(h, 8), e.next);
        EXPECT_EQ(getLE<uint64_t>(h, 16), e.prev);
        EXPECT_EQ(getLE<int64_t>(h, 24), e.startId);
        EXPECT_EQ(getLE<uint32_t>(h, 32), 512u);
        EXPECT_EQ(getLE<uint32_t>(h, 36), e.used);
        EXPECT_EQ(getLE<uint32_t>(h, 40), 0u);
        EXPECT_EQ(getLE<uint32_t>(h, 44), 0u); // node type
        EXPECT_EQ(getLE<uint32_t>(h, 48), 64u);
        std::vector<uint8_t> bitmap(64, 0);
        std::fill_n(bitmap.begin(), e.fullBitmapBytes, 0xFF);
        EXPECT_EQ(std::vector<uint8_t>(h.begin() + 52, h.begin() + 116), bitmap);
        const auto data = readBytes(store.path(), e.offset + 128, kSegmentDataSize);
        EXPECT_EQ(getLE<uint32_t>(h, 116), crc32Of(data));
        // Gathered in chain order, because the checksum in the file header covers the segments'
        // stored four-byte checksums set end to end, not their data.
        checksums.insert(checksums.end(), h.begin() + 116, h.begin() + 120);
        // The first slot holds startId, the record image where the slot begins.
        EXPECT_EQ(getLE<int64_t>(data, 0), e.startId);
    }
    EXPECT_EQ(getLE<uint32_t>(fileHeader, 108), crc32Of(checksums));
}

TEST(SegmentGeometryTest, ReopenedSegmentsAreVerifiedAndRead) {
    graph::testing::TempDir dir;
    TestStore store(dir.file("geo.db"));
    store.create();
    store.place(nodes(1, 600));
    store.save();
    store.reopen();

    const uint64_t second = store.tracker->findSegmentFor<Node>(600);
    ASSERT_EQ(second, 131328u);
    EXPECT_FALSE(store.tracker->isVerified(second));
    // The second segment starts at id 513, so id 600 sits in slot 600 - 513 = 87. This first read
    // turns the segment from unverified to verified.
    Node last = store.tracker->readEntity<Node>(second, 87, kSlotSize);
    EXPECT_EQ(last.id, 600);
    EXPECT_EQ(last.getLabels(), std::vector<int64_t>{6000});
    EXPECT_TRUE(store.tracker->isVerified(second));
    EXPECT_EQ(store.tracker->getChainTail(kNodeType), second);
}

TEST(SegmentGeometryTest, BitmapBitPositions) {
    graph::testing::TempDir dir;
    TestStore store(dir.file("bits.db"));
    store.create();
    const uint64_t segment = store.segments->allocateSegment(kNodeType, 512);
    store.tracker->setSlotActive(segment, 9, true);
    store.tracker->setSlotActive(segment, 511, true);
    store.save();
    // The bitmap starts at header byte 52, lowest bit first, so slot 9 falls in byte 52 + 1 and
    // slot 511 in byte 52 + 63.
    const auto h = readBytes(store.path(), segment, 128);
    EXPECT_EQ(h[53], 0x02);  // slot 9: byte 1, bit 1
    EXPECT_EQ(h[115], 0x80); // slot 511: top bit of the last byte
    EXPECT_EQ(h[121], 1);    // written as flushed: the dirty flag stands in the image
}

TEST(SegmentGeometryTest, InactiveCountIsTheClearBitsAmongUsedSlots) {
    graph::testing::TempDir dir;
    TestStore store(dir.file("bits.db"));
    store.create();
    const uint64_t segment = store.segments->allocateSegment(kNodeType, 512);
    store.tracker->setSlotRangeActive(segment, 0, 8, true);
    store.tracker->updateSegmentHeader(segment, [](SegmentHeader &h) {
        h.used = 8;
        // This value does not stick: the count is taken from the bitmap, where slots 0 to 7 are
        // all set.
        h.inactive = 2;
    });
    EXPECT_EQ(store.tracker->getSegmentHeader(segment).inactive, 0u); // the bits say none
    store.save();

    store.tracker->setSlotActive(segment, 0, true); // already set
    EXPECT_FALSE(store.tracker->isDirty(segment));
    // Three slots appended while five are cleared.
    store.tracker->updateSegmentHeader(segment, [](SegmentHeader &h) { h.used = 11; });
    store.tracker->updateSlotBits(
        segment, {{8, true}, {9, true}, {10, true}, {1, false}, {2, false}, {3, false}, {4, false}, {5, false}});
    // Of the 11 used slots, 0, 6, 7, 8, 9 and 10 are still set, which leaves 11 - 6 = 5.
    EXPECT_EQ(store.tracker->getSegmentHeader(segment).inactive, 5u);
    EXPECT_TRUE(store.tracker->isDirty(segment));
    EXPECT_THROW(store.tracker->setSlotActive(segment, 512, true), std::runtime_error);
}

TEST(SegmentGeometryTest, SlotWritesAndReadsStayInsideTheSegment) {
    graph::testing::TempDir dir;
    TestStore store(dir.file("slots.db"));
    store.create();
    const uint64_t segment = store.segments->allocateSegment(kNodeType, 512);
    store.save();
    ASSERT_FALSE(store.tracker->isDirty(segment));

    // Slot 511 is the last one. Writing it changes the data under the saved header, so the segment
    // becomes dirty and has to be verified again.
    store.tracker->writeEntity(segment, 511, Node(99, 0), kSlotSize);
    EXPECT_TRUE(store.tracker->isDirty(segment));
    EXPECT_FALSE(store.tracker->isVerified(segment));
    EXPECT_EQ(getLE<int64_t>(readBytes(store.path(), segment + 128 + 511 * 256, 8), 0), 99);
    EXPECT_EQ(store.tracker->readEntity<Node>(segment, 511, kSlotSize).id, 99);

    // A file that ends inside the slot.
    resizeFile(store.path(), segment + 128 + 511 * 256 + 100);
    // Only 100 of the slot's 256 bytes remain, and a short read must raise an error, not return a
    // partly filled node.
    EXPECT_THAT([&] { store.tracker->readEntity<Node>(segment, 511, kSlotSize); },
                ::testing::ThrowsMessage<std::runtime_error>(
                    ::testing::StrEq("Failed to read entity at offset " + std::to_string(segment + 128 + 511 * 256))));
}

TEST(SegmentGeometryTest, LinkUpdatesRefuseSelfLoopsAndFreeingChecksAlignment) {
    graph::testing::TempDir dir;
    TestStore store(dir.file("links.db"));
    store.create();
    const uint64_t segment = store.segments->allocateSegment(kNodeType, 512);
    store.save();
    store.tracker->updateLinks(segment, 0, 0); // unchanged: stays clean
    EXPECT_FALSE(store.tracker->isDirty(segment));
    // A segment linked to itself would keep a chain walk from ever ending.
    EXPECT_THAT([&] { store.tracker->updateLinks(segment, 0, segment); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq("Self-loop detected")));
    // Segments start at 128 plus a multiple of 131200, which 129 is not.
    EXPECT_THAT([&] { store.tracker->addFreeSegment(129); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq("Invalid segment offset alignment")));
}

} // namespace
} // namespace graph::storage::testing
