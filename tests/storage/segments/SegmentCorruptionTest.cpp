/*
 * Damages bytes of saved database files and checks that opening or reading them throws a
 * runtime_error with an exact message. The first fixture leaves a closed file of node segments,
 * and its tests read single slots through the segment tracker. The second leaves a closed database
 * with nodes, an edge, properties and an index tree, and its test reads through the data manager.
 * Both table tests take the same path for a row: copy the saved file, damage the copy while it is
 * closed, open it, then match the message. Neighbouring records and an intact copy are read as
 * well, to show that the errors come from the damage alone.
 */
#include "BlobChainFixture.hpp"
#include "StoreFixture.hpp"

#include "query/indexes/IndexTreeManager.hpp"
#include "storage/data/PagePool.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace graph::storage::testing {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Segments follow the 128-byte file header back to back. A segment is 128 header bytes plus 512
// slots of 256 bytes, 131200 in all, so the third starts at 128 + 262400 = 262528, the offset that
// the messages below spell out.
constexpr uint64_t kThird = 128 + 2 * kSegmentSize;

// A saved file with three node segments: ids 1-512, 513-1024, 1025-1034.
class SegmentCorruptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<Node> records;
        // 1034 is 2 * 512 + 10: two full segments and a third with ten records, so the chain has a
        // first, a middle and a last link to damage.
        for (int64_t id = 1; id <= 1034; ++id)
            records.emplace_back(id, 0);
        store_.create();
        store_.place(records);
        store_.save();
        // The file is closed here so that a test can change its bytes and then open it anew;
        // nothing read before the damage is left to answer for it.
        store_.close();
    }

    graph::testing::TempDir dir_;
    TestStore store_{dir_.file("c.db")};
};

TEST_F(SegmentCorruptionTest, FlippedDataByteIsDetectedAfterReopen) {
    // Hits byte 3 of slot 300 in the second segment, while the read below asks for slot 0. The
    // checksum covers the segment's slots together, so damage in one slot makes a read of another
    // fail, and the message names the id range of the segment and not one record.
    flipByte(store_.path(), kSecondSegment + 128 + 300 * 256 + 3);
    store_.open();
    EXPECT_THAT([&] { store_.tracker->readEntity<Node>(kSecondSegment, 0, kSlotSize); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Segment data corruption detected at offset 131328, entity ID range [513, 1024]")));
    // An intact segment reads normally.
    EXPECT_EQ(store_.tracker->readEntity<Node>(kFirstSegment, 4, kSlotSize).id, 5);
}

TEST_F(SegmentCorruptionTest, DamagedChainsStopTheOpen) {
    struct Row {
        const char *name;
        std::function<void(const std::string &)> damage;
        const char *message;
    };
    // Segment headers are patched by byte offset: 8 is the link to the next segment, 24 startId,
    // 32 capacity, 36 used and 44 the type. The file header keeps the chain heads, type 0 at byte
    // 8 and type 1 at byte 16. Writing 0x10 over the low byte of head 128 (0x80) gives 16, which
    // is no segment start. A startId of INT64_MAX - 3 leaves room for four ids, far fewer than the
    // segment's 512 slots.
    const Row rows[] = {
        {"link back to an earlier segment",
         [](const std::string &p) { patchSegmentHeader<uint64_t>(p, kThird, 8, kFirstSegment); },
         "Segment chain of type 0 loops back to offset 128"},
        {"link to itself",
         [](const std::string &p) { patchSegmentHeader<uint64_t>(p, kSecondSegment, 8, kSecondSegment); },
         "Segment chain of type 0 loops back to offset 131328"},
        {"misaligned link",
         [](const std::string &p) { patchSegmentHeader<uint64_t>(p, kFirstSegment, 8, kSecondSegment + 8); },
         "Segment chain of type 0 links to misaligned offset 131336"},
        {"link past the end", [](const std::string &p) { resizeFile(p, kThird); },
         "Segment chain of type 0 links beyond the end of the file at offset 262528"},
        {"capacity beyond the bitmap",
         [](const std::string &p) { patchSegmentHeader<uint32_t>(p, kSecondSegment, 32, 4096); },
         "Segment header damaged (capacity 4096 exceeds 512) at offset 131328"},
        {"used beyond capacity", [](const std::string &p) { patchSegmentHeader<uint32_t>(p, kSecondSegment, 36, 513); },
         "Segment header damaged (used 513 exceeds capacity 512) at offset 131328"},
        {"startId overflows",
         [](const std::string &p) { patchSegmentHeader<int64_t>(p, kSecondSegment, 24, INT64_MAX - 3); },
         "Segment header damaged (startId 9223372036854775804 is out of range) at offset 131328"},
        {"chain head misaligned", [](const std::string &p) { writeBytes(p, 8, {0x10}); },
         "Segment chain of type 0 links to misaligned offset 16"},
        // Ending the chain at a segment of another type would drop every later one.
        {"type bit flipped",
         [](const std::string &p) { patchSegmentHeader<uint32_t>(p, kSecondSegment, 44, kEdgeType); },
         "Segment chain of type 0 links to a segment of type 1 at offset 131328"},
        {"freed segment still linked",
         [](const std::string &p) { patchSegmentHeader<uint32_t>(p, kThird, 44, kFreeSegmentType); },
         "Segment chain of type 0 links to a segment of type 255 at offset 262528"},
        {"chain head names another type's segment", [](const std::string &p) { writeBytes(p, 16, {128}); },
         "Segment chain of type 1 links to a segment of type 0 at offset 128"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new directory and copy for each row keeps the damage of one row out of the next, and
        // store_'s own file stays intact.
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
    writeBytes(store_.path(), kFirstSegment + 128 + 2 * 256 + 80, {9}); // labelCount of id 3
    // Without the new checksum the read would stop at the data corruption error, and the limit on
    // labelCount would never be reached.
    fixUpDataCrc(store_.path(), kFirstSegment);
    store_.open();
    EXPECT_THAT([&] { store_.tracker->readEntity<Node>(kFirstSegment, 2, kSlotSize); },
                ThrowsMessage<std::runtime_error>(StrEq("Deserialization error: labelCount 9 exceeds MAX_LABELS 6")));
    // The slot next to the damaged one still decodes, so the error is confined to the record that
    // holds the bad count.
    EXPECT_EQ(store_.tracker->readEntity<Node>(kFirstSegment, 3, kSlotSize).id, 4);
}

// A saved database: nodes 1-1100 in three segments, an edge, 600 property
// records and an integer index tree in one leaf. Each row damages a copy of the
// file the way a bad disk would (fixing up the data checksum where the damage
// must get past it), reopens it and reads: the damage gives a clear error where
// it used to read as missing data, or a crash.
class DamagedDatabaseTest : public OpenStorageTest {
protected:
    static constexpr std::int32_t kTreeType = 7;
    static constexpr std::int64_t kKey = 0x1122334455667788;

    void SetUp() override {
        OpenStorageTest::SetUp();
        std::vector<Node> nodes(1100, Node(0, 0));
        dm().addNodes(nodes);
        Edge edge(0, 1, 2, 0);
        dm().addEdge(edge);
        for (int i = 0; i < 600; ++i) {
            Property property;
            property.ownerEntityId = 1 + i;
            property.setProperties({{"p", PropertyValue(i)}});
            dm().addPropertyEntity(property);
            // The ids are kept as the data manager assigned them, since the bulk load later asks
            // for exactly these records.
            propertyIds_.push_back(property.id);
        }
        auto tree = treeOver(db_.storage->getDataManager());
        root_ = tree->insert(0, kKey, 1);
        // insert returns the root to go on with, so root_ is taken again after the second key;
        // findKey later starts from it and expects value 2 under kKey + 1.
        root_ = tree->insert(root_, kKey + 1, 2);
        tree->writePending();
        save();
        // 513 is the first id of the second node segment, as a segment holds 512. Both offsets are
        // looked up before the close, while the data manager can still answer.
        secondNodes_ = dm().findSegmentOffset<Node>(513);
        edges_ = dm().findSegmentOffset<Edge>(edge.id);
        db_.close();
    }

    static std::shared_ptr<query::indexes::IndexTreeManager> treeOver(const std::shared_ptr<DataManager> &data) {
        return std::make_shared<query::indexes::IndexTreeManager>(data, kTreeType, PropertyType::INTEGER);
    }

    // Where a saved record's slot starts, from a copy of the file.
    template <typename T>
    std::uint64_t slotOf(const std::string &file, std::int64_t id) {
        // Opens the file to find the segment, so it has to run while the file still opens cleanly;
        // the damage functions call it before they patch. Node 6 in the segment at 128 with
        // startId 1 gives 128 + 128 + 5 * 256 = 1536.
        auto storage = openStorage(file, FileStorage::Open);
        const std::uint64_t segment = storage->getDataManager()->findSegmentOffset<T>(id);
        const auto startId = getLE<std::int64_t>(readBytes(file, segment, kSegmentHeaderSize), 24);
        return segment + kSegmentHeaderSize + static_cast<std::uint64_t>(id - startId) * kSlotSize;
    }
    // Rounds down to the segment start, counting from the end of the file header. For slot 1536:
    // (1536 - 128) % 131200 is 1408, and 1536 - 1408 = 128.
    static std::uint64_t segmentOf(std::uint64_t slot) { return slot - (slot - kFileHeaderSize) % kSegmentSize; }

    // Overwrites bytes of a slot and makes its segment's data checksum match.
    static void patchSlot(const std::string &file, std::uint64_t slot, std::size_t at,
                          const std::vector<std::uint8_t> &bytes) {
        // The bytes go in first, because the checksum is computed over the slots as they stand in
        // the file.
        writeBytes(file, slot + at, bytes);
        fixUpDataCrc(file, segmentOf(slot));
    }
    static std::vector<std::uint8_t> le64(std::int64_t value) {
        std::vector<std::uint8_t> bytes(8);
        putLE(bytes, 0, value);
        return bytes;
    }

    // Recorded once in SetUp; they hold for each row's copy too, because a copy has the same
    // layout as the saved file.
    std::int64_t root_ = 0;
    std::uint64_t secondNodes_ = 0;
    std::uint64_t edges_ = 0;
    std::vector<std::int64_t> propertyIds_;
};

TEST_F(DamagedDatabaseTest, DamageGivesAClearError) {
    using Damage = std::function<std::string(const std::string &)>; // damages a copy, gives the message
    using Read = std::function<void(const std::shared_ptr<DataManager> &)>;
    // The range runs well past id 1100, so it still takes in the second segment after its startId
    // has moved to 1537.
    const Read scanNodes = [](const std::shared_ptr<DataManager> &data) {
        EXPECT_EQ(data->getNodesInRange(1, 5000, 5000).size(), 1100u);
    };
    const Read readNode6 = [](const std::shared_ptr<DataManager> &data) { EXPECT_EQ(data->getNode(6).id, 6); };
    // The first throw is caught here, so the exception that the row matches comes from the second
    // read of the same node.
    const Read readNode6Twice = [](const std::shared_ptr<DataManager> &data) {
        EXPECT_ANY_THROW(data->getNode(6));
        const std::uint64_t hits = data->getPagePool()->hits();
        data->getNode(6);
        EXPECT_GT(data->getPagePool()->hits(), hits) << "the page the first read cached";
    };
    const Read loadProperties = [this](const std::shared_ptr<DataManager> &data) {
        EXPECT_EQ(data->bulkLoadPropertyEntities(propertyIds_, nullptr).size(), propertyIds_.size());
    };
    const Read findKey = [this](const std::shared_ptr<DataManager> &data) {
        EXPECT_EQ(treeOver(data)->find(root_, kKey + 1), std::vector<std::int64_t>{2});
    };
    const Damage nodeSlotHoldsAnotherId = [this](const std::string &file) {
        // 600 is the id of a real node in another segment, so the value looks plausible by itself;
        // only the comparison with the id expected in this slot shows the damage.
        const std::uint64_t slot = slotOf<Node>(file, 6);
        patchSlot(file, slot, 0, le64(600));
        return "Slot at offset " + std::to_string(slot) + " holds entity ID 600, expected 6";
    };
    // 513 becomes 1537 (one bit); the data checksum does not cover the header.
    const Damage startIdMoved = [this](const std::string &file) {
        // 1537 lies just past the 512 ids that start at 1025, so the moved range overlaps no other
        // node segment and the file still opens. The mismatch shows when slot 0 is read and still
        // holds 513.
        patchSegmentHeader<int64_t>(file, secondNodes_, 24, 1537);
        return "Slot at offset " + std::to_string(secondNodes_ + kSegmentHeaderSize) +
               " holds entity ID 513, expected 1537";
    };
    // Leaf payload from byte 51 of the slot: flags, then the first key's tag.
    const auto retagKey = [this](std::uint8_t tag, std::string what) -> Damage {
        // Captures tag and what by value, since the returned function runs long after retagKey has
        // ended.
        return [this, tag, what](const std::string &file) {
            patchSlot(file, slotOf<Index>(file, root_), 52, {tag});
            return "Corrupt index node " + std::to_string(root_) + ": " + what;
        };
    };

    struct Row {
        const char *name;
        Damage damage; // null: the intact copy
        Read read;     // null: the open itself fails
    };
    const Row rows[] = {
        {"intact copy reads whole", nullptr,
         [&](const std::shared_ptr<DataManager> &data) {
             scanNodes(data);
             readNode6(data);
             loadProperties(data);
             findKey(data);
         }},
        {"node segment's type bit flipped",
         [this](const std::string &file) {
             patchSegmentHeader<uint32_t>(file, secondNodes_, 44, kEdgeType);
             return "Segment chain of type 0 links to a segment of type 1 at offset " + std::to_string(secondNodes_);
         },
         nullptr},
        {"node chain links into the edge chain",
         [this](const std::string &file) {
             // Bytes 8 to 15 of the file header hold the offset of the first node segment. Its
             // next link is then turned to the edge segment, which bypasses the second node
             // segment.
             const std::uint64_t firstNodes = getLE<std::uint64_t>(readBytes(file, 8, 8), 0);
             patchSegmentHeader<uint64_t>(file, firstNodes, 8, edges_);
             return "Segment chain of type 0 links to a segment of type 1 at offset " + std::to_string(edges_);
         },
         nullptr},
        {"startId damaged, read by id", startIdMoved,
         [](const std::shared_ptr<DataManager> &data) { data->getNode(1537); }},
        {"startId damaged, scan", startIdMoved, scanNodes},
        {"node slot holds another id, read by id", nodeSlotHoldsAnotherId, readNode6},
        {"node slot holds another id, read from the page cache", nodeSlotHoldsAnotherId, readNode6Twice},
        {"node slot holds another id, scan", nodeSlotHoldsAnotherId, scanNodes},
        // A live bit over a slot that holds nothing: never read as a node
        // that is not there.
        {"all-zero node slot under a live bit",
         [this](const std::string &file) {
             // The bitmap lies in the segment header and is left alone, so it still marks slot 5
             // live. The open succeeds and the scan throws, which is why this row spells out the
             // file prefix itself.
             patchSlot(file, slotOf<Node>(file, 6), 0, std::vector<std::uint8_t>(kSlotSize, 0));
             return "Damaged database file " + file +
                    ": Segment header damaged (slot 5 holds no live record 6, which its header's bitmap marks live) "
                    "at offset 128";
         },
         scanNodes},
        {"property slot holds another id, bulk load",
         [this](const std::string &file) {
             const std::int64_t id = propertyIds_[10];
             const std::uint64_t slot = slotOf<Property>(file, id);
             patchSlot(file, slot, 0, le64(id + 100));
             return "Slot at offset " + std::to_string(slot) + " holds entity ID " + std::to_string(id + 100) +
                    ", expected " + std::to_string(id);
         },
         loadProperties},
        {"index key of another type", retagKey(0x04, "key 0 is DOUBLE in a tree of INTEGER keys"), findKey},
        {"undecodable index key",
         retagKey(0x7F, "undecodable key (Invalid PropertyType tag in stream during deserialization.)"), findKey},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        graph::testing::TempDir dir;
        const std::string copy = dir.file("copy.db");
        std::filesystem::copy_file(path_, copy);
        // The damage runs on the closed copy, and its message can hold offsets worked out from
        // that copy.
        const std::string message = row.damage ? row.damage(copy) : "";
        // For rows without a read the open itself must throw, and the file prefix is added here so
        // that those rows give only the inner message.
        if (!row.read) {
            EXPECT_THAT([&] { openStorage(copy, FileStorage::Open); },
                        ThrowsMessage<std::runtime_error>(StrEq("Damaged database file " + copy + ": " + message)));
            continue;
        }
        auto storage = openStorage(copy, FileStorage::Open);
        // An empty message means the intact copy: its read runs outside any throw check, so the
        // expectations inside the readers decide, and an exception fails the test.
        if (message.empty())
            row.read(storage->getDataManager());
        else
            EXPECT_THAT([&] { row.read(storage->getDataManager()); },
                        ThrowsMessage<std::runtime_error>(StrEq(message)));
    }
}

} // namespace
} // namespace graph::storage::testing
