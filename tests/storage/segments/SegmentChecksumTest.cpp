// The tracker keeps a segment's data checksum current across slot writes
// instead of reading the data area back at every header flush.
#include "StoreFixture.hpp"

#include "storage/records/Node.hpp"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace graph::storage::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Builds one contiguous run of slot images with consecutive ids, `count * kSlotSize` bytes long,
// in the form `writeSlotImages` takes. A label not used before makes the bytes differ from those
// already stored, so a stale checksum would show.
std::vector<std::uint8_t> nodeSlots(std::int64_t firstId, std::size_t count, std::int64_t label) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        const auto image = serializeEntity(Node(firstId + static_cast<std::int64_t>(i), label), kSlotSize);
        bytes.insert(bytes.end(), image.begin(), image.end());
    }
    return bytes;
}

// A saved store of two node segments: ids 1-512 (full) and 513-600.
class SegmentChecksumTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<Node> records;
        for (std::int64_t id = 1; id <= 600; ++id)
            records.emplace_back(id, 1);
        store_.create();
        store_.place(records);
        store_.save();
    }

    // Keeps each slot's id and changes only the label: slot 87 of the second segment, which starts
    // at id 513, gets id 600 again. It does not save, so callers can look at the dirty mark first.
    void rewrite(std::uint64_t segment, std::uint32_t slot, std::size_t count, std::int64_t label) {
        const std::int64_t startId = store_.tracker->getSegmentHeader(segment).startId;
        const auto bytes = nodeSlots(startId + slot, count, label);
        store_.tracker->writeSlotImages(segment, slot, bytes.data(), bytes.size());
    }

    // Computes the checksum from the file alone, independent of what the tracker keeps. A short
    // read is padded with zeros, so the result always covers a full data area.
    std::uint32_t fileDataCrc(std::uint64_t segment) const {
        auto data = readBytes(store_.path(), segment + kSegmentHeaderSize, kSegmentDataSize);
        data.resize(kSegmentDataSize, 0);
        return crc32Of(data);
    }

    graph::testing::TempDir dir_;
    TestStore store_{dir_.file("k.db")};
};

TEST_F(SegmentChecksumTest, FlushedChecksumsMatchTheFileAfterScatteredWrites) {
    struct Write {
        std::uint64_t segment;
        std::uint32_t slot;
        std::size_t count;
    };
    // The first write is too long to keep the checksum current without reading
    // the area; later ones go slot by slot, up to a whole segment.
    const Write writes[] = {{kSecondSegment, 0, 300}, {kFirstSegment, 0, 1},   {kFirstSegment, 511, 1},
                            {kFirstSegment, 200, 9},  {kSecondSegment, 87, 1}, {kSecondSegment, 0, 88},
                            {kFirstSegment, 0, 512},  {kFirstSegment, 17, 1},  {kSecondSegment, 40, 3}};
    std::int64_t label = 2;
    for (const Write &w : writes) {
        rewrite(w.segment, w.slot, w.count, label++);
        // Has to be checked before the save; the mark is what tells the save that this header
        // needs flushing.
        EXPECT_TRUE(store_.tracker->isDirty(w.segment));
        store_.save();
        // Both segments are compared after each write, so a change that leaks into the other
        // segment's checksum is caught as well.
        for (std::uint64_t segment : {kFirstSegment, kSecondSegment})
            ASSERT_EQ(store_.tracker->getSegmentHeader(segment).dataCrc, fileDataCrc(segment))
                << "segment " << segment << " after writing " << w.count << " slots from " << w.slot;
    }
    store_.reopen();
    // Nine writes take labels 2 to 10 and leave `label` at 11. Slot 17 of the first segment was
    // last written by the eighth write, label 9; slot 41 of the second by the ninth, which covers
    // slots 40 to 42, label 10.
    EXPECT_EQ(store_.tracker->readEntity<Node>(kFirstSegment, 17, kSlotSize).labelIds[0], label - 2);
    EXPECT_EQ(store_.tracker->readEntity<Node>(kSecondSegment, 41, kSlotSize).labelIds[0], label - 1);
}

// The checksum is never re-derived from what the file holds, so damage done
// behind the tracker's back survives later saves and is reported at the next open.
TEST_F(SegmentChecksumTest, DamageBehindTheTrackerStaysDetectableAcrossSaves) {
    flipByte(store_.path(), slotOffset(kSecondSegment, 30) + 5);
    // Writes the slot next to the damaged one, which gives the save a new checksum to store
    // without repairing slot 30.
    rewrite(kSecondSegment, 31, 1, 9);
    store_.save();
    store_.reopen();
    // Slot 0 is itself undamaged, but the checksum covers the whole data area, so no slot of this
    // segment can be read.
    EXPECT_THAT([&] { store_.tracker->readEntity<Node>(kSecondSegment, 0, kSlotSize); },
                ThrowsMessage<std::runtime_error>(HasSubstr("Segment data corruption detected at offset 131328")));
    // Damage stays confined to its segment: slot 3 of the first one still reads back as id 4.
    EXPECT_EQ(store_.tracker->readEntity<Node>(kFirstSegment, 3, kSlotSize).id, 4);
}

// The file header's checksum is kept current from each changed data checksum
// (a shift by the segments after it), and rebuilt when segments come and go.
TEST_F(SegmentChecksumTest, CombinedChecksumFollowsEveryChangeOfTheSegmentSet) {
    // Reference value: the CRC-32 over all segment checksums, each as four little-endian bytes, in
    // the order the tracker lists them. With no segments it is 0.
    auto fromScratch = [&] {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t crc : store_.tracker->collectSegmentChecksums()) {
            bytes.resize(bytes.size() + 4);
            putLE(bytes, bytes.size() - 4, crc);
        }
        return bytes.empty() ? 0u : crc32Of(bytes);
    };
    std::vector<Node> more;
    for (std::int64_t id = 601; id <= 1200; ++id)
        more.emplace_back(id, 1);
    // Filled in by the "segments appended" step and captured by reference, so steps that use it
    // must come after that one.
    std::uint64_t third = 0;
    struct Step {
        const char *name;
        std::function<void()> change;
    };
    // The steps run on one store, each building on the state the last one left, so their order
    // matters. Rewrites hit the first, middle and last segment because the number of segments that
    // follow differs for each.
    const Step steps[] = {
        {"first of two segments rewritten", [&] { rewrite(kFirstSegment, 3, 1, 7); }},
        {"last segment rewritten", [&] { rewrite(kSecondSegment, 87, 1, 8); }},
        {"segments appended",
         [&] {
             store_.place(more);
             third = store_.tracker->getChainTail(entityTypeOf<Node>);
         }},
        {"middle segment rewritten after the append", [&] { rewrite(kSecondSegment, 10, 2, 9); }},
        {"both ends rewritten in one save",
         [&] {
             rewrite(kFirstSegment, 500, 1, 10);
             rewrite(third, 0, 1, 10);
         }},
        {"middle segment freed", [&] { store_.segments->freeSegment(kSecondSegment); }},
        {"first segment rewritten after the free", [&] { rewrite(kFirstSegment, 0, 512, 11); }},
        {"reopened", [&] { store_.reopen(); }},
        {"rewritten after the reopen", [&] { rewrite(third, 5, 1, 12); }},
    };
    // Confirms the starting value, so a later mismatch can be blamed on the step named in the
    // failure.
    ASSERT_EQ(store_.tracker->combinedSegmentChecksum(), fromScratch());
    for (const Step &step : steps) {
        step.change();
        store_.save();
        ASSERT_EQ(store_.tracker->combinedSegmentChecksum(), fromScratch()) << step.name;
    }
}

TEST_F(SegmentChecksumTest, RefusesImagesOutsideTheDataArea) {
    struct Row {
        const char *name;
        std::uint32_t slot;
        std::size_t length;
    };
    // The first row starts inside the segment but would end at slot 513 of 512. The second starts
    // at the first slot past the end. The third would end well inside the area, but 100 bytes is
    // not a whole number of slots.
    const Row rows[] = {{"past the last slot", 511, 2 * kSlotSize},
                        {"slot beyond the segment", 512, kSlotSize},
                        {"partial slot", 3, 100}};
    const auto before = readBytes(store_.path(), kFirstSegment, kSegmentSize);
    // Two slots long, to back the longest length in the rows.
    const std::vector<std::uint8_t> bytes(2 * kSlotSize, 0xAB);
    for (const Row &row : rows)
        EXPECT_THAT([&] { store_.tracker->writeSlotImages(kFirstSegment, row.slot, bytes.data(), row.length); },
                    ThrowsMessage<std::runtime_error>(HasSubstr("exceed the data area")))
            << row.name;
    // Compares header and data together: a refused write must be turned down before its first byte
    // reaches the file, even where part of it would have fitted.
    EXPECT_EQ(readBytes(store_.path(), kFirstSegment, kSegmentSize), before);
}

} // namespace
} // namespace graph::storage::testing
