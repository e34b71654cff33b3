/*
 * Checks how an id is turned into the segment that holds it, and how segments are grouped into
 * contiguous runs. The index keeps one range of ids per segment, and the tracker feeds it on
 * header updates and frees. Some tests drive a bare index by hand, others go through a whole store
 * to see that index and tracker follow the same changes. Headers persisted directly bypass the
 * index, which then stops giving exact answers until it is rebuilt, while the tracker's own lookup
 * stays right. In all lookups offset 0 means that no segment was found.
 */
#include "StoreFixture.hpp"

#include "storage/segments/SegmentRun.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace graph::storage::testing {
namespace {

// Builds a header without a store behind it. The ids it covers are startId to startId + used - 1,
// so (131328, 513, 10) holds 513 to 522.
SegmentHeader segment(uint64_t offset, int64_t startId, uint32_t used) {
    SegmentHeader h;
    h.segmentOffset = offset;
    h.startId = startId;
    h.capacity = 512;
    h.used = used;
    h.entityType = kNodeType;
    return h;
}

TEST(SegmentIndexManagerTest, FindsTheSegmentWhoseUsedRangeHoldsTheId) {
    SegmentIndexManager index(nullptr);
    index.upsertSegment(segment(128, 1, 512), -1);
    index.upsertSegment(segment(131328, 513, 10), -1);
    index.upsertSegment(segment(262528, 2000, 0), -1);
    // Each range is tried at its edges and just past them. The empty segment still answers for its
    // own start id, 2000, but not for 2001: the index cannot tell no used slot from one.
    const std::pair<int64_t, uint64_t> rows[] = {
        {0, 0}, {1, 128}, {512, 128}, {513, 131328}, {522, 131328}, {523, 0}, {2000, 262528}, {2001, 0},
    };
    for (auto [id, offset] : rows)
        EXPECT_EQ(index.findSegment(kNodeType, id), offset) << "id " << id;
    EXPECT_THAT([&] { index.findSegment(6, 1); },
                ::testing::ThrowsMessage<std::invalid_argument>(::testing::StrEq("Invalid segment type")));
}

TEST(SegmentIndexManagerTest, UpsertOverwritesEqualStartsAndMovesChangedOnes) {
    SegmentIndexManager index(nullptr);
    index.upsertSegment(segment(128, 1, 5), -1);
    index.upsertSegment(segment(131328, 1, 9), -1); // same startId: overwrite
    ASSERT_EQ(index.entries(kNodeType).size(), 1u);
    // Id 9 lies in the new range 1 to 9 but past the old one, 1 to 5, so a hit proves that the
    // used count was replaced along with the offset.
    EXPECT_EQ(index.findSegment(kNodeType, 9), 131328u);

    index.upsertSegment(segment(262528, 100, 1), -1);
    // previous startId 555 is not in the index: every entry of the offset goes.
    index.upsertSegment(segment(262528, 50, 3), 555);
    auto entries = index.entries(kNodeType);
    // What is left is the entry at 1 and the moved one at 50, in order of start id. Had the entry
    // at 100 stayed, one segment would answer for two ranges.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].startId, 50);
    EXPECT_EQ(index.findSegment(kNodeType, 100), 0u);
}

TEST(SegmentIndexManagerTest, TrackerKeepsTheIndexCurrent) {
    graph::testing::TempDir dir;
    TestStore store(dir.file("i.db"));
    store.create();
    const uint64_t s = store.segments->allocateSegment(kNodeType, 512);
    store.tracker->setChainHead(kNodeType, s);
    // The segment now holds 40, 41 and 42. The index must learn this from the header update alone,
    // as nothing here calls it directly.
    store.tracker->updateSegmentHeader(s, [](SegmentHeader &h) {
        h.startId = 40;
        h.used = 3;
    });
    EXPECT_EQ(store.index->findSegment(kNodeType, 42), s);
    EXPECT_EQ(store.index->findSegment(kNodeType, 43), 0u);
    EXPECT_EQ(store.tracker->findSegmentForId(kNodeType, 43), 0u); // beyond used: never saved
    store.segments->freeSegment(s);
    EXPECT_EQ(store.index->findSegment(kNodeType, 42), 0u);
}

// A reader trusts the entry alone only where its bounds prove the slot used.
TEST(SegmentIndexManagerTest, LocateIsExactOnlyWhereTheBoundsTell) {
    SegmentIndexManager index(nullptr);
    index.upsertSegment(segment(128, 1, 512), -1);
    index.upsertSegment(segment(131328, 600, 1), -1);
    index.upsertSegment(segment(262528, 700, 0), -1);
    struct Row {
        const char *name;
        int64_t id;
        uint64_t offset;
        uint32_t slot;
        bool exact;
    };
    // The slot is the id minus the start id, so 512 gives 512 - 1 = 511. A range of a single id
    // comes from either zero or one used slot, so 600 and 700 both find their segment but are not
    // exact.
    const Row rows[] = {
        {"first slot", 1, 128, 0, true},          {"last slot", 512, 128, 511, true},
        {"past every segment", 513, 0, 0, false}, {"one used slot reads like none", 600, 131328, 0, false},
        {"no used slot", 700, 262528, 0, false},
    };
    for (const Row &row : rows) {
        const auto at = index.locate(kNodeType, row.id);
        EXPECT_EQ(at.segmentOffset, row.offset) << row.name;
        EXPECT_EQ(at.slot, row.slot) << row.name;
        EXPECT_EQ(at.exact, row.exact) << row.name;
    }
    // Id 5 is well inside the first segment, yet once the index is marked behind, even such an
    // answer is no longer exact.
    index.markBehind();
    EXPECT_FALSE(index.locate(kNodeType, 5).exact);
}

// Compaction writes headers behind the index (a used count may shrink): until
// the index is rebuilt, its bounds are no proof.
TEST(SegmentIndexManagerTest, HeadersWrittenBehindTheIndexStopExactAnswersUntilARebuild) {
    graph::testing::TempDir dir;
    TestStore store(dir.file("i.db"));
    store.create();
    const uint64_t s = store.segments->allocateSegment(kNodeType, 512);
    store.header.chainHeads[kNodeType] = s;
    store.tracker->setChainHead(kNodeType, s);
    store.tracker->updateSegmentHeader(s, [](SegmentHeader &h) {
        h.startId = 40;
        h.used = 3;
    });
    EXPECT_TRUE(store.index->locate(kNodeType, 42).exact);
    SegmentHeader shrunk = store.tracker->getSegmentHeader(s);
    shrunk.used = 1;
    // Persisting the header leaves the index entry as it was, so id 42 still leads to this segment
    // although only id 40 is used now. The cleared exact flag tells the caller to check the
    // header.
    store.tracker->persistSegmentHeader(s, shrunk);
    const auto behind = store.index->locate(kNodeType, 42);
    EXPECT_EQ(behind.segmentOffset, s);
    EXPECT_FALSE(behind.exact);
    store.index->rebuildAll();
    // The rebuilt range is just id 40, so 42 is no longer found at all.
    EXPECT_EQ(store.index->locate(kNodeType, 42).segmentOffset, 0u);
    EXPECT_FALSE(store.index->locate(kNodeType, 40).exact); // one used slot
}

// The tracker finds the segment of an id from its own map of the cached
// headers: right through every kind of header change, while the index is
// behind, and for ids past every used range (which a chain walk by capacity
// used to answer with whichever segment's free slots covered them).
TEST(SegmentIndexManagerTest, TrackerFindsTheSegmentOfAnIdThroughHeaderChanges) {
    graph::testing::TempDir dir;
    TestStore store(dir.file("i.db"));
    store.create();
    const uint64_t a = store.segments->allocateSegment(kPropertyType, 512);
    store.header.chainHeads[kPropertyType] = a;
    const uint64_t b = store.segments->allocateSegment(kPropertyType, 512);
    // Every lookup is made both ways, through the general search and through the cached map, and
    // the two must agree before the result is compared with a row.
    const auto find = [&](int64_t id) {
        const uint64_t found = store.tracker->findSegmentForId(kPropertyType, id);
        EXPECT_EQ(store.tracker->findCachedSegmentHolding(kPropertyType, id), found) << "id " << id;
        return found;
    };
    const auto setRange = [&](uint64_t offset, int64_t startId, uint32_t used) {
        store.tracker->updateSegmentHeader(offset, [&](SegmentHeader &h) {
            h.startId = startId;
            h.used = used;
        });
    };
    // Unlike the index, the tracker does not answer for the start id of an empty segment; id 101
    // below shows the same for b while its used count is 0.
    EXPECT_EQ(find(1), 0u); // both empty
    setRange(a, 1, 100);
    setRange(b, 101, 0);
    struct Row {
        int64_t id;
        uint64_t offset;
    };
    for (const Row row : {Row{0, 0}, Row{1, a}, Row{100, a}, Row{101, 0}, Row{400, 0}, Row{10000, 0}})
        EXPECT_EQ(find(row.id), row.offset) << "id " << row.id;
    setRange(b, 101, 5);
    EXPECT_EQ(find(105), b);
    EXPECT_EQ(find(106), 0u);
    // The range goes from 101 to 105 over to 2000 to 2004, and the old start must not linger in
    // the map.
    setRange(b, 2000, 5); // moved start
    EXPECT_EQ(find(101), 0u);
    EXPECT_EQ(find(2004), b);

    // Compaction writes headers behind the index; the tracker follows them.
    SegmentHeader shrunk = store.tracker->getSegmentHeader(a);
    shrunk.used = 10;
    store.tracker->persistSegmentHeader(a, shrunk);
    // Segment a now ends at id 10, so 11 is lost at once, with no rebuild of the index in between.
    EXPECT_EQ(find(10), a);
    EXPECT_EQ(find(11), 0u);

    // Freeing b must take out its own range only; a still answers for id 5.
    store.segments->freeSegment(b);
    EXPECT_EQ(find(2000), 0u);
    EXPECT_EQ(find(5), a);
    store.save();
    store.reopen(); // the map is rebuilt from the chains
    EXPECT_EQ(find(10), a);
    EXPECT_EQ(find(11), 0u);
    EXPECT_THAT([&] { store.tracker->findSegmentForId(6, 1); },
                ::testing::ThrowsMessage<std::invalid_argument>(::testing::StrEq("Invalid segment type")));
}

TEST(SegmentRunTest, GroupsAdjacentSegmentsInFileOrder) {
    std::vector<SegmentIndexEntry> table;
    // The numbers are segment positions in the file, listed out of order: table entries 0, 1, 2
    // and 3 stand at positions 3, 1, 2 and 5.
    for (int k : {3, 1, 2, 5})
        table.push_back({0, 0, 128 + k * kSegmentSize});
    auto runs = groupContiguousSegmentRuns({0, 1, 2, 3}, table);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].startOffset, 128 + kSegmentSize);
    EXPECT_EQ(runs[0].segmentCount, 3u);
    // Positions 1, 2 and 3 form one run, and its request indices follow file order, hence 1, 2, 0.
    // Position 4 is absent, so position 5 starts a run of its own.
    EXPECT_EQ(runs[0].requestIndices, (std::vector<uint64_t>{1, 2, 0}));
    EXPECT_EQ(runs[1].startOffset, 128 + 5 * kSegmentSize);
    EXPECT_EQ(runs[1].segmentCount, 1u);

    // A segment asked for twice is not adjacent to itself, so it yields two runs with the same
    // start.
    auto same = groupContiguousSegmentRuns({0, 0}, table);
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0].startOffset, same[1].startOffset);
    EXPECT_TRUE(groupContiguousSegmentRuns({}, table).empty());
    EXPECT_THROW(groupContiguousSegmentRuns({4}, table), std::out_of_range);
}

} // namespace
} // namespace graph::storage::testing
