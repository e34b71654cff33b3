/*
 * Damages a saved segment file byte by byte and checks the exact error each kind of damage raises.
 * The fixture writes and closes a healthy file, then a test patches the raw bytes and opens the
 * result through TestStore. Broken chain links and segment headers must stop the open itself,
 * while damaged record data lets the open succeed and shows only when a slot of that segment is
 * read.
 */
#include "StoreFixture.hpp"

#include "storage/records/Node.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace graph::storage::testing {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// A segment takes 131200 bytes, a 128-byte header and 512 slots of 256, so these are 128, 131328
// and 262528, the offsets the expected messages quote.
constexpr uint64_t kFirst = 128;
constexpr uint64_t kSecond = 128 + kSegmentSize;
constexpr uint64_t kThird = 128 + 2 * kSegmentSize;

// A saved file with three node segments: ids 1-512, 513-1024, 1025-1034.
class SegmentCorruptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<Node> records;
        for (int64_t id = 1; id <= 1034; ++id)
            records.emplace_back(id, 0);
        store_.create();
        store_.place(records);
        // Saving puts valid headers and checksums on disk, and closing before a test patches the
        // file keeps the damage from meeting an open store.
        store_.save();
        store_.close();
    }

    // Declared before store_, whose path comes from it; destruction runs in reverse, so the store
    // closes its handles first.
    graph::testing::TempDir dir_;
    TestStore store_{dir_.file("c.db")};
};

TEST_F(SegmentCorruptionTest, FlippedDataByteIsDetectedAfterReopen) {
    // Slot 300 of the second segment, the record of id 813. The read below asks for slot 0
    // instead, since the checksum covers the whole data area and one bad byte condemns all of it.
    flipByte(store_.path(), kSecond + 128 + 300 * 256 + 3);
    store_.open();
    EXPECT_THAT([&] { store_.tracker->readEntity<Node>(kSecond, 0, kSlotSize); },
                ThrowsMessage<std::runtime_error>(StrEq(
                    "Segment data corruption detected at offset 131328, entity ID range [513, 1024]")));
    // An intact segment reads normally.
    EXPECT_EQ(store_.tracker->readEntity<Node>(kFirst, 4, kSlotSize).id, 5);
}

TEST_F(SegmentCorruptionTest, DamagedChainsStopTheOpen) {
    struct Row {
        const char *name;
        std::function<void(const std::string &)> damage;
        const char *message;
    };
    // Header fields are patched by byte position: 8 next link, 24 startId, 32 capacity, 36 used,
    // 44 type. The file header keeps the type 0 chain head at 8 and the type 1 head at 16. Writing
    // only the low byte of a head is enough: 0x10 turns 128 into 16.
    const Row rows[] = {
        {"link back to an earlier segment",
         [](const std::string &p) { patchSegmentHeader<uint64_t>(p, kThird, 8, kFirst); },
         "Segment chain of type 0 loops back to offset 128"},
        {"link to itself", [](const std::string &p) { patchSegmentHeader<uint64_t>(p, kSecond, 8, kSecond); },
         "Segment chain of type 0 loops back to offset 131328"},
        {"misaligned link", [](const std::string &p) { patchSegmentHeader<uint64_t>(p, kFirst, 8, kSecond + 8); },
         "Segment chain of type 0 links to misaligned offset 131336"},
        {"link past the end", [](const std::string &p) { resizeFile(p, kThird); },
         "Segment chain of type 0 links beyond the end of the file at offset 262528"},
        {"capacity beyond the bitmap", [](const std::string &p) { patchSegmentHeader<uint32_t>(p, kSecond, 32, 4096); },
         "Segment header damaged (capacity 4096 exceeds 512) at offset 131328"},
        {"used beyond capacity", [](const std::string &p) { patchSegmentHeader<uint32_t>(p, kSecond, 36, 513); },
         "Segment header damaged (used 513 exceeds capacity 512) at offset 131328"},
        {"startId overflows",
         [](const std::string &p) { patchSegmentHeader<int64_t>(p, kSecond, 24, INT64_MAX - 3); },
         "Segment header damaged (startId 9223372036854775804 is out of range) at offset 131328"},
        {"chain head misaligned", [](const std::string &p) { writeBytes(p, 8, {0x10}); },
         "Segment chain of type 0 links to misaligned offset 16"},
        // Ending the chain at a segment of another type would drop every later one.
        {"type bit flipped", [](const std::string &p) { patchSegmentHeader<uint32_t>(p, kSecond, 44, kEdgeType); },
         "Segment chain of type 0 links to a segment of type 1 at offset 131328"},
        {"freed segment still linked",
         [](const std::string &p) { patchSegmentHeader<uint32_t>(p, kThird, 44, kFreeSegmentType); },
         "Segment chain of type 0 links to a segment of type 255 at offset 262528"},
        {"chain head names another type's segment", [](const std::string &p) { writeBytes(p, 16, {128}); },
         "Segment chain of type 1 links to a segment of type 0 at offset 128"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row keeps one row's damage from hiding the next one's message.
        graph::testing::TempDir dir;
        const std::string copy = dir.file("copy.db");
        std::filesystem::copy_file(store_.path(), copy);
        row.damage(copy);
        TestStore damaged(copy);
        EXPECT_THAT([&] { damaged.open(); }, ThrowsMessage<std::runtime_error>(StrEq(row.message)));
    }
}

// A slot whose checksum was fixed up after damage still cannot overrun the record.
TEST_F(SegmentCorruptionTest, DamagedSlotGivesAClearError) {
    writeBytes(store_.path(), kFirst + 128 + 2 * 256 + 80, {9}); // labelCount of id 3
    // Without the new checksum the read would stop at the segment corruption error and never reach
    // the labelCount check.
    fixUpDataCrc(store_.path(), kFirst);
    store_.open();
    EXPECT_THAT([&] { store_.tracker->readEntity<Node>(kFirst, 2, kSlotSize); },
                ThrowsMessage<std::runtime_error>(StrEq("Deserialization error: labelCount 9 exceeds MAX_LABELS 6")));
    // The neighbouring slot still decodes, so the error is confined to the damaged record.
    EXPECT_EQ(store_.tracker->readEntity<Node>(kFirst, 3, kSlotSize).id, 4);
}

} // namespace
} // namespace graph::storage::testing
