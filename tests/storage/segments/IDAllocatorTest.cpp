#include "StoreFixture.hpp"

#include "core/Logger.hpp"
#include "storage/records/Node.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace graph::storage::testing {
namespace {

using ::testing::HasSubstr;

class IDAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override { store_.create(); }

    // Saves node records 1..count, all live.
    void saveNodes(int64_t count) {
        std::vector<Node> records;
        for (int64_t id = 1; id <= count; ++id)
            records.emplace_back(id, 0);
        store_.place(records);
        store_.save();
    }
    IDAllocator &nodes() { return *store_.ids[kNodeType]; }
    // Deletes a saved node as a save does: its slot (in the first segment,
    // from id 1) written inactive, then its id freed.
    void deleteSaved(int64_t id) {
        Node deleted(id, 0);
        deleted.active = 0;
        store_.tracker->writeEntity(128, static_cast<uint32_t>(id - 1), deleted, kSlotSize);
        nodes().free(id);
    }
    std::vector<uint64_t> allocate(int n) {
        std::vector<uint64_t> ids;
        for (int i = 0; i < n; ++i)
            ids.push_back(nodes().allocate());
        return ids;
    }

    graph::testing::TempDir dir_;
    TestStore store_{dir_.file("ids.db")};
};

TEST_F(IDAllocatorTest, NewDatabaseCountsFromOne) {
    EXPECT_EQ(allocate(2), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(nodes().allocateRange(100), 3u);
    EXPECT_EQ(nodes().getMaxId(), 102u);
    EXPECT_EQ(nodes().allocateRange(0), 0u);
    EXPECT_EQ(store_.ids[kEdgeType]->allocate(), 1u);
}

TEST_F(IDAllocatorTest, FreedSavedIdsAreReusedLastInFirstOut) {
    saveNodes(10);
    nodes().free(4);
    nodes().free(7);
    EXPECT_FALSE(store_.tracker->isSlotActive(128, 6));
    EXPECT_EQ(store_.tracker->getSegmentHeader(128).inactive, 2u);
    EXPECT_EQ(allocate(3), (std::vector<uint64_t>{7, 4, 11}));
}

TEST_F(IDAllocatorTest, DoubleFreeChangesNothing) {
    saveNodes(10);
    Logger::debugEnabled = true;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    nodes().free(4);
    nodes().free(4);
    std::string log = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    Logger::debugEnabled = false;
    EXPECT_THAT(log, HasSubstr("IDAllocator[0]: ID 4 is already inactive (Double Free). Skipping."));
    EXPECT_EQ(store_.tracker->getSegmentHeader(128).inactive, 1u);
    EXPECT_EQ(allocate(2), (std::vector<uint64_t>{4, 11}));
}

TEST_F(IDAllocatorTest, UnsavedIdsGoBackThroughTheVolatileCache) {
    EXPECT_EQ(allocate(3), (std::vector<uint64_t>{1, 2, 3}));
    nodes().free(2);
    EXPECT_EQ(allocate(2), (std::vector<uint64_t>{2, 4}));
}

TEST_F(IDAllocatorTest, InvalidIdsAreRefused) {
    for (int64_t id : {0, -5})
        EXPECT_THAT([&] { nodes().free(id); }, ::testing::ThrowsMessage<std::runtime_error>(
                                                   ::testing::StrEq("IDAllocator: Invalid ID " + std::to_string(id))));
}

TEST_F(IDAllocatorTest, OpenReconcilesTheCounterWithTheFile) {
    saveNodes(7);
    struct Row {
        const char *name;
        uint64_t counter;
        std::vector<uint64_t> next;
    };
    const Row rows[] = {
        {"counter above the file: the gap is reused", 10, {8, 9, 10, 11}},
        {"stale counter below the file", 5, {8, 9}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        store_.close();
        std::vector<uint8_t> counter(8);
        putLE(counter, 0, row.counter);
        writeBytes(store_.path(), 56, counter);
        store_.open();
        EXPECT_EQ(allocate(static_cast<int>(row.next.size())), row.next);
    }
}

// After reopening, freed slots are found again only through the bitmaps, which
// stay clear until a reissued identifier's new entity is saved. A second scan
// pass must not hand those identifiers out again.
TEST_F(IDAllocatorTest, DiskScanNeverReissuesAnIdHeldByAnUnsavedEntity) {
    saveNodes(10);
    deleteSaved(3);
    deleteSaved(5);
    store_.save();
    store_.reopen();

    std::vector<uint64_t> ids = allocate(6);
    EXPECT_EQ(ids, (std::vector<uint64_t>{5, 3, 11, 12, 13, 14}));
    EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()).size(), ids.size());
}

TEST_F(IDAllocatorTest, UnsavedIdCheckKeepsHeldIdsOut) {
    saveNodes(10);
    deleteSaved(3);
    deleteSaved(5);
    store_.save();
    store_.reopen();
    std::set<int64_t> unsaved = {5}; // stands in for the data layer's pending entities
    nodes().setUnsavedIdCheck([&](int64_t id) { return unsaved.count(id) != 0; });
    EXPECT_EQ(allocate(2), (std::vector<uint64_t>{3, 11}));
}

// The entity layer and the save both free a deleted id; if the id was handed out
// again in between, the second free must not make it reusable.
TEST_F(IDAllocatorTest, StaleSecondFreeDoesNotReleaseAReissuedId) {
    EXPECT_EQ(allocate(1), std::vector<uint64_t>{1});
    nodes().free(1);                                  // deleted before it was saved
    EXPECT_EQ(allocate(1), std::vector<uint64_t>{1}); // reissued, unsaved
    nodes().free(1);                                  // the stale second free
    EXPECT_EQ(allocate(1), std::vector<uint64_t>{2});
}

TEST_F(IDAllocatorTest, ReissuedIdIsReusableOnceItsNewHolderWasSavedAndDeleted) {
    saveNodes(10);
    deleteSaved(3);
    store_.save();
    store_.reopen();
    EXPECT_EQ(nodes().allocate(), 3u);
    store_.tracker->writeEntity(128, 2, Node(3, 0), kSlotSize); // the new holder saved in place
    store_.tracker->setSlotActive(128, 2, true);
    nodes().free(3);
    EXPECT_EQ(nodes().allocate(), 3u);
}

} // namespace
} // namespace graph::storage::testing
