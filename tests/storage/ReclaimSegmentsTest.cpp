// Segments that no chain reaches (a crash between a segment's creation and its
// first link leaves them) are taken back when the database opens.
#include "TransactionFixture.hpp"

#include "storage/platform/NativeFile.hpp"
#include "storage/segments/SegmentHeader.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/wal/CompactionJournal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace graph::storage::testing {
namespace {

// What a crash leaves after a save created a node segment and died before
// linking it: a plausible header over ids already in use, and slots of noise.
void appendLeakedSegment(const std::string &path) {
    std::vector<std::uint8_t> bytes(kSegmentSize, 0xAB);
    SegmentHeader header;
    header.startId = 1;
    header.capacity = kSlotsPerSegment;
    header.used = 20;
    header.entityType = 0;
    header.bitmapBytes = 3;
    for (std::uint32_t slot = 0; slot < 20; ++slot)
        header.setBit(slot, true);
    header.encode(bytes.data());
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<char> fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ReclaimSegmentsTest : public TransactionTest {
protected:
    void SetUp() override {
        TransactionTest::SetUp();
        auto txn = manager_->beginTransaction();
        std::int64_t previous = 0;
        for (int i = 0; i < 40; ++i) {
            const std::int64_t id = addNode({{"k", PropertyValue(std::int64_t{i})}});
            if (previous != 0)
                addEdge(previous, id, {{"w", PropertyValue(std::int64_t{i})}});
            previous = id;
        }
        txn.commit();
        expected_ = dump();
        close();
        cleanSize_ = std::filesystem::file_size(path_);
    }

    std::vector<std::uint64_t> freeSegments() { return storage_->getSegmentTracker()->getFreeSegments(); }

    // Enough nodes to need one node segment of their own, and nothing else.
    void addSegmentOfNodes() {
        auto txn = manager_->beginTransaction();
        for (std::uint32_t i = 0; i < kSlotsPerSegment; ++i)
            addNode();
        txn.commit();
    }

    // Opened as a bare storage (no recovery, so no reclaim), the file grows
    // past a leaked segment.
    void growPastTheLeak() {
        graph::testing::TestDatabase bare(path_);
        bare.open();
        Node node(0, 1);
        bare.data().addNode(node);
        bare.data().addNodeProperties(node.id, {{"text", PropertyValue(std::string(5000, 'x'))}});
        bare.close();
    }

    GraphDump expected_;
    std::uintmax_t cleanSize_ = 0;
};

// Leaked at the end of the file: cut off at open, and nothing of it is read.
TEST_F(ReclaimSegmentsTest, LeakedSegmentsAtTheEndAreCutAtOpen) {
    appendLeakedSegment(path_);
    appendLeakedSegment(path_);
    open(path_);
    EXPECT_EQ(std::filesystem::file_size(path_), cleanSize_);
    EXPECT_TRUE(freeSegments().empty());
    expectSameGraph(dump(), expected_);
    expectAdjacencyConsistent();
    close();
    open(path_);
    expectSameGraph(dump(), expected_);
}

// Leaked inside the file (a later save linked a segment behind it): reused by
// the next segment the database needs, so the file does not grow.
TEST_F(ReclaimSegmentsTest, LeakedSegmentInsideTheFileIsReused) {
    const std::uint64_t leaked = cleanSize_;
    appendLeakedSegment(path_);
    growPastTheLeak();
    ASSERT_GT(std::filesystem::file_size(path_), leaked + kSegmentSize);
    open(path_);
    EXPECT_EQ(freeSegments(), std::vector<std::uint64_t>{leaked});
    const GraphDump before = dump();
    EXPECT_EQ(before.nodes.size(), expected_.nodes.size() + 1);
    const auto size = std::filesystem::file_size(path_);
    addSegmentOfNodes();
    storage_->save();
    EXPECT_EQ(std::filesystem::file_size(path_), size);
    EXPECT_TRUE(freeSegments().empty());
    const GraphDump grown = dump();
    EXPECT_EQ(grown.nodes.size(), before.nodes.size() + kSlotsPerSegment);
    close();
    open(path_);
    expectSameGraph(dump(), grown);
    expectAdjacencyConsistent();
}

// A segment is taken back at one open: its blank header then marks it free,
// and later opens adopt it without counting or writing it again.
TEST_F(ReclaimSegmentsTest, EachSegmentIsReclaimedAtOneOpenOnly) {
    const std::uint64_t leaked = cleanSize_;
    appendLeakedSegment(path_);
    growPastTheLeak();
    for (std::size_t expected : {1u, 0u, 0u}) {
        SCOPED_TRACE("open expecting " + std::to_string(expected));
        graph::testing::TestDatabase bare(path_);
        bare.open();
        const auto before = fileBytes(path_);
        EXPECT_EQ(bare.storage->reclaimUnreachableSegments(), expected);
        EXPECT_EQ(bare.storage->getSegmentTracker()->getFreeSegments(), std::vector<std::uint64_t>{leaked});
        if (expected == 0) {
            EXPECT_TRUE(fileBytes(path_) == before) << "an adopted segment is not written again";
        }
        bare.close();
    }
}

// A write that fails while reclaiming (the journal's or the pass's) leaves
// the file as it was; the next open reclaims.
TEST_F(ReclaimSegmentsTest, FailedReclaimLeavesTheFileAndTheNextOpenReclaims) {
    appendLeakedSegment(path_);
    const auto leakedFile = fileBytes(path_);
    for (std::uint32_t skip : {0u, 1u, 2u}) {
        SCOPED_TRACE("writes before the failure: " + std::to_string(skip));
        graph::testing::TestDatabase bare(path_);
        bare.open();
        platform::NativeFile::failWritesForTesting(skip, 1);
        EXPECT_ANY_THROW(bare.storage->reclaimUnreachableSegments());
        platform::NativeFile::failWritesForTesting(0, 0);
        EXPECT_TRUE(fileBytes(path_) == leakedFile);
        EXPECT_FALSE(std::filesystem::exists(wal::CompactionJournal::pathFor(path_)));
        expectSameGraph(dumpGraph(bare.data()), expected_);
    }
    open(path_);
    EXPECT_EQ(std::filesystem::file_size(path_), cleanSize_);
    expectSameGraph(dump(), expected_);
}

} // namespace
} // namespace graph::storage::testing
