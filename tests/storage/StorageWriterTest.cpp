#include "FileStorageFixture.hpp"
#include "SegmentChainCheck.hpp"
#include "StoreFixture.hpp"

#include "storage/StorageWriter.hpp"
#include "storage/segments/EntityDecoding.hpp"
#include "storage/segments/IDAllocator.hpp"
#include "storage/segments/SegmentAllocator.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace graph::storage::testing {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The writer of an open storage, fed hand-built snapshots; segment headers are
// flushed after each one, as a save does.
class StorageWriterTest : public ::testing::Test {
protected:
    static Node node(std::int64_t id, bool active = true) {
        Node n(id, 3);
        n.firstOutEdgeId = id * 10;
        n.active = active ? 1 : 0;
        return n;
    }

    void write(const FlushSnapshot &snapshot) {
        storage_->getStorageWriter()->writeSnapshot(snapshot, nullptr);
        tracker().flushDirtySegments();
    }
    void addNodes(const std::vector<std::int64_t> &ids) {
        FlushSnapshot snapshot;
        for (std::int64_t id : ids)
            snapshot.nodes[id] = {EntityChangeType::ADDED, node(id)};
        write(snapshot);
    }
    static std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
        std::vector<std::int64_t> ids;
        for (std::int64_t id = first; id <= last; ++id)
            ids.push_back(id);
        return ids;
    }

    SegmentTracker &tracker() { return *storage_->getSegmentTracker(); }
    SegmentHeader header(std::uint64_t offset) { return tracker().getSegmentHeader(offset); }
    std::vector<std::uint8_t> slot(std::uint64_t offset, std::uint32_t index) {
        return readBytes(path_, slotOffset(offset, index), kSlotSize);
    }
    void expectCrcMatchesDisk(std::uint64_t offset) {
        auto data = readBytes(path_, offset + kSegmentHeaderSize, kSegmentDataSize);
        data.resize(kSegmentDataSize, 0);
        EXPECT_EQ(getLE<std::uint32_t>(readBytes(path_, offset, kSegmentHeaderSize), 116), crc32Of(data))
            << "segment at " << offset;
    }

    graph::testing::TempDir dir_;
    std::string path_ = dir_.file("w.db");
    std::unique_ptr<FileStorage> storage_ = openStorage(path_);
};

TEST_F(StorageWriterTest, ConsecutiveIdentifiersFillOneSegmentThenOpenTheNext) {
    addNodes(range(5, 604));
    EXPECT_EQ(storage_->getFileHeader().chainHeads[kNodeType], kFirstSegment);
    EXPECT_EQ(header(kFirstSegment).startId, 5);
    EXPECT_EQ(header(kFirstSegment).used, 512u);
    const std::uint64_t second = header(kFirstSegment).nextSegment;
    ASSERT_NE(second, 0u);
    EXPECT_EQ(header(second).startId, 517);
    EXPECT_EQ(header(second).used, 88u);
    EXPECT_EQ(slot(second, 87), serializeEntity(node(604), kSlotSize));
    expectCrcMatchesDisk(kFirstSegment);
    expectCrcMatchesDisk(second);
}

// The tail held slots before this snapshot: its checksum must come from the file,
// not from an image that knows only the new slots. An identifier past a gap that
// still fits the tail goes there, the gap's slots written as deleted records.
TEST_F(StorageWriterTest, TailTakesIdentifiersThatFitItsSlotsAndKeepsItsChecksumTrue) {
    addNodes(range(1, 9));
    addNodes({10, 11, 12, 20, 600});
    EXPECT_EQ(header(kFirstSegment).used, 20u);
    EXPECT_EQ(header(kFirstSegment).inactive, 7u);
    EXPECT_EQ(slot(kFirstSegment, 11), serializeEntity(node(12), kSlotSize));
    Node hole = emptyEntity<Node>();
    hole.id = 13;
    EXPECT_EQ(slot(kFirstSegment, 12), serializeEntity(hole, kSlotSize));
    EXPECT_FALSE(tracker().isSlotActive(kFirstSegment, 15));
    EXPECT_EQ(slot(kFirstSegment, 19), serializeEntity(node(20), kSlotSize));
    EXPECT_EQ(storage_->getDataManager()->getNode(16).id, 0) << "a hole reads as absent";
    const std::uint64_t next = header(kFirstSegment).nextSegment;
    EXPECT_EQ(header(next).startId, 600) << "beyond the tail's slots";
    EXPECT_EQ(header(next).used, 1u);
    expectCrcMatchesDisk(kFirstSegment);
    expectCrcMatchesDisk(next);
    EXPECT_THAT(segmentChainProblems(*storage_->getStorageIO()), ::testing::IsEmpty());
}

// A gap that reaches into another segment's identifiers cannot be bridged.
TEST_F(StorageWriterTest, GapHoldingAnotherSegmentsIdentifiersOpensANewSegment) {
    addNodes(range(600, 610));
    addNodes(range(1, 3));
    const std::uint64_t low = storage_->getSegmentTracker()->getChainTail(kNodeType);
    addNodes({620});
    EXPECT_EQ(header(low).used, 3u);
    const std::uint64_t tail = storage_->getSegmentTracker()->getChainTail(kNodeType);
    EXPECT_NE(tail, low);
    EXPECT_EQ(header(tail).startId, 620);
    EXPECT_THAT(segmentChainProblems(*storage_->getStorageIO()), ::testing::IsEmpty());
}

// A segment taken from the free list still holds the bytes of its former life.
TEST_F(StorageWriterTest, ReusedFreeSegmentGetsTheChecksumOfWhatIsOnDisk) {
    addNodes(range(1, 20));
    storage_->getSegmentAllocator()->freeSegment(kFirstSegment);
    FlushSnapshot snapshot;
    for (std::int64_t id = 1; id <= 3; ++id)
        snapshot.states[id] = {EntityChangeType::ADDED, State(id, "k" + std::to_string(id), "v")};
    write(snapshot);
    EXPECT_EQ(storage_->getFileHeader().chainHeads[kStateType], kFirstSegment);
    EXPECT_NE(slot(kFirstSegment, 10), std::vector<std::uint8_t>(kSlotSize, 0)); // old node bytes remain
    expectCrcMatchesDisk(kFirstSegment);
}

TEST_F(StorageWriterTest, EntriesWithoutImageOrWithUnknownKindWriteNothing) {
    FlushSnapshot snapshot;
    snapshot.nodes[1] = {EntityChangeType::DELETED, std::nullopt};
    snapshot.nodes[2] = {EntityChangeType::ADDED, std::nullopt};
    snapshot.edges[3] = {static_cast<EntityChangeType>(7), Edge(3, 1, 1, 0)};
    write(snapshot);
    EXPECT_EQ(fileSize(path_), kFileHeaderSize);
    EXPECT_TRUE(tracker().getSegmentsByType(kNodeType).empty());
    EXPECT_TRUE(tracker().getSegmentsByType(kEdgeType).empty());
}

TEST_F(StorageWriterTest, UpdateOfAnIdentifierWithoutSegmentFails) {
    FlushSnapshot snapshot;
    snapshot.nodes[42] = {EntityChangeType::UPDATED, node(42)};
    EXPECT_THAT(
        [&] { storage_->getStorageWriter()->writeSnapshot(snapshot, nullptr); },
        ThrowsMessage<std::runtime_error>(StrEq("Cannot update entity: entity not found via index lookup. ID: 42")));
}

TEST_F(StorageWriterTest, UpdatesAndDeletesRewriteSlotsBitsAndReleaseIdentifiers) {
    addNodes(range(1, 4));
    FlushSnapshot snapshot;
    snapshot.nodes[1] = {EntityChangeType::UPDATED, node(1)};
    snapshot.nodes[2] = {EntityChangeType::UPDATED, node(2, false)};
    snapshot.nodes[3] = {EntityChangeType::DELETED, node(3, false)};
    snapshot.nodes[50] = {EntityChangeType::DELETED, node(50, false)}; // never written
    snapshot.nodes[0] = {EntityChangeType::DELETED, node(0, false)};
    write(snapshot);

    const SegmentHeader h = header(kFirstSegment);
    EXPECT_TRUE(h.bit(0));
    EXPECT_FALSE(h.bit(1));
    EXPECT_FALSE(h.bit(2));
    EXPECT_TRUE(h.bit(3));
    EXPECT_EQ(h.inactive, 2u); // the release and the rewrite of 3 count once
    EXPECT_EQ(h.used, 4u);
    EXPECT_EQ(slot(kFirstSegment, 2), serializeEntity(node(3, false), kSlotSize));
    EXPECT_EQ(fileSize(path_), kFileHeaderSize + kSegmentSize);
    expectCrcMatchesDisk(kFirstSegment);

    auto &ids = *storage_->getIdAllocator(kNodeType);
    EXPECT_EQ((std::set<std::uint64_t>{ids.allocate(), ids.allocate()}), (std::set<std::uint64_t>{3, 50}));
}

// Records a few slots apart go out as one write with the slots between them;
// those must keep their bytes, also bytes a held write has not issued yet.
TEST_F(StorageWriterTest, ScatteredUpdatesOfOneSegmentKeepTheSlotsBetweenThem) {
    addNodes(range(1, 512));
    auto &io = *storage_->getStorageIO();
    std::map<std::int64_t, Node> expected;
    for (std::int64_t id = 1; id <= 512; ++id)
        expected[id] = node(id);
    const auto update = [&](std::int64_t id, std::int64_t out, bool active) {
        Node changed = node(id, active);
        changed.firstOutEdgeId = out;
        expected[id] = changed;
        return DirtyEntry<Node>(active ? EntityChangeType::UPDATED : EntityChangeType::DELETED, changed);
    };
    io.beginCombining();
    FlushSnapshot held;
    held.nodes[10] = update(10, -10, true);
    write(held);
    ASSERT_TRUE(io.holdsWrites());
    FlushSnapshot scattered;
    // 2 to 40 go out as one write over the slots between them (10 among them,
    // still held), 500 and 512 as another.
    for (std::int64_t id : {2, 4, 20, 40, 500, 512})
        scattered.nodes[id] = update(id, -id, true);
    scattered.nodes[30] = update(30, 0, false);
    write(scattered);
    io.endCombining();

    for (const auto &[id, record] : expected)
        ASSERT_EQ(slot(kFirstSegment, static_cast<std::uint32_t>(id - 1)), serializeEntity(record, kSlotSize))
            << "slot of node " << id;
    EXPECT_FALSE(tracker().isSlotActive(kFirstSegment, 29));
    EXPECT_TRUE(tracker().isSlotActive(kFirstSegment, 9));
    expectCrcMatchesDisk(kFirstSegment);
}

// After a save failed between allocating a segment and writing its slots, the
// index names that empty segment for its startId; the retry must still place the
// record inside the used range.
TEST_F(StorageWriterTest, EmptySegmentLeftByAFailedSaveIsFilledByPlacement) {
    addNodes(range(1, 512));
    platform::NativeFile::failWritesForTesting(1, 1); // new segment's header passes, its slots fail
    FlushSnapshot snapshot;
    snapshot.nodes[513] = {EntityChangeType::ADDED, node(513)};
    snapshot.nodes[514] = {EntityChangeType::ADDED, node(514)};
    EXPECT_THROW(storage_->getStorageWriter()->writeSnapshot(snapshot, nullptr), std::runtime_error);
    platform::NativeFile::failWritesForTesting(0, 0);

    write(snapshot);
    const std::uint64_t second = header(kFirstSegment).nextSegment;
    EXPECT_EQ(header(second).startId, 513);
    EXPECT_EQ(header(second).used, 2u);
    EXPECT_EQ(header(second).nextSegment, 0u);
    EXPECT_EQ(slot(second, 1), serializeEntity(node(514), kSlotSize));
}

} // namespace
} // namespace graph::storage::testing
