#include "StoreFixture.hpp"

#include "query/indexes/IndexNodeCodec.hpp"
#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"
#include "storage/segments/EntityReferenceUpdater.hpp"
#include "storage/segments/SegmentCompactor.hpp"
#include "storage/segments/SpaceManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace graph::storage::testing {
namespace {

// Live pattern of a segment: '1' a live slot, '0' a deleted one.
std::string live(std::size_t count, char c = '1') { return std::string(count, c); }

using query::indexes::IndexNodeCodec;

// Every chain a node spills is made as blob 9.
struct OneChain : query::indexes::ChainStore {
    std::string read(std::int64_t) override { throw std::logic_error("not read"); }
    std::int64_t create(std::int64_t, const std::string &) override { return 9; }
    void remove(std::int64_t) override {}
};

// An internal node over children, or a leaf whose one entry spills its ids.
Index treeNode(std::int64_t parent, const std::vector<std::int64_t> &children) {
    Index node(0, children.empty() ? Index::kLeaf : 0, 2);
    node.parentId = parent;
    OneChain chains;
    if (children.empty()) {
        std::vector<query::indexes::KeyEntry> entries(1);
        entries[0].key = PropertyValue(std::int64_t{1});
        entries[0].values = {1, 2, 3, 4, 5};
        IndexNodeCodec::encodeLeaf(node, entries, chains);
        return node;
    }
    std::vector<query::indexes::ChildEntry> entries;
    for (std::size_t i = 0; i < children.size(); ++i)
        entries.push_back({i == 0 ? PropertyValue() : PropertyValue(std::int64_t(i * 10)), children[i], 0});
    IndexNodeCodec::encodeInternal(node, entries, chains);
    return node;
}

class SegmentCompactorTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_.create();
        compactor_ =
            std::make_shared<SegmentCompactor>(store_.io, store_.tracker, store_.segments, store_.headerManager);
        compactor_->setReferenceUpdater(std::make_shared<EntityReferenceUpdater>(store_.tracker));
        space_ = std::make_shared<SpaceManager>(store_.segments, compactor_, nullptr, store_.tracker);
    }

    // A segment of T at the tail of its chain whose slot i holds id startId + i
    // (made by make), live where pattern has '1'.
    template <typename T>
    std::uint64_t segment(std::int64_t startId, const std::string &pattern, std::uint32_t capacity = kSlotsPerSegment,
                          const std::function<T(std::int64_t)> &make = {}) {
        const std::uint64_t at = store_.segments->allocateSegmentAt(entityTypeOf<T>, capacity, startId);
        for (std::uint32_t i = 0; i < pattern.size(); ++i) {
            T record = make ? make(startId + i) : T{};
            record.id = startId + i;
            record.active = pattern[i] == '1';
            store_.tracker->writeEntity(at, i, record, kSlotSize);
        }
        store_.tracker->updateSegmentHeader(at, [&](SegmentHeader &h) { h.used = pattern.size(); });
        for (std::uint32_t i = 0; i < pattern.size(); ++i)
            store_.tracker->setSlotActive(at, i, pattern[i] == '1');
        return at;
    }
    SegmentHeader header(std::uint64_t at) { return store_.tracker->getSegmentHeader(at); }
    template <typename T>
    T read(std::uint64_t at, std::uint32_t slot) {
        return store_.tracker->readEntity<T>(at, slot, kSlotSize);
    }
    bool isFree(std::uint64_t at) {
        const auto free = store_.tracker->getFreeSegments();
        return std::find(free.begin(), free.end(), at) != free.end();
    }

    graph::testing::TempDir dir_;
    TestStore store_{dir_.file("c.db")};
    std::shared_ptr<SegmentCompactor> compactor_;
    std::shared_ptr<SpaceManager> space_;
};

// Fragmentation and the trigger: segments weigh by count, the trigger is strict.
TEST_F(SegmentCompactorTest, FragmentationWeighsSegmentsByCount) {
    EXPECT_EQ(space_->getWeightedFragmentation(), 0.0);
    EXPECT_FALSE(space_->shouldCompact());

    // 7 of 10 live: exactly 0.3, not above it.
    segment<Node>(1, live(7) + live(3, '0'), 10);
    EXPECT_DOUBLE_EQ(store_.tracker->getTypeFragmentation(kNodeType), 0.3);
    EXPECT_FALSE(space_->shouldCompact());

    // Beside 10 edge segments half free and 30 full property segments the
    // fragmented edges weigh 10 of 41.
    for (int i = 0; i < 10; ++i)
        segment<Edge>(1 + 10 * i, live(5) + live(5, '0'), 10);
    for (int i = 0; i < 30; ++i)
        segment<Property>(1 + 10 * i, live(10), 10);
    EXPECT_DOUBLE_EQ(store_.tracker->getTypeFragmentation(kEdgeType), 0.5);
    EXPECT_NEAR(space_->getWeightedFragmentation(), (0.3 + 10 * 0.5) / 41, 1e-12);
    EXPECT_FALSE(space_->shouldCompact());
}

TEST_F(SegmentCompactorTest, CandidatesAreFlaggedOrFreeEnoughEmptiestFirst) {
    const auto full = segment<Node>(1, live(10), 10);
    const auto allDeleted = segment<Node>(11, live(10, '0'), 10);
    const auto third = segment<Node>(21, live(7) + live(3, '0'), 10);
    const auto half = segment<Node>(31, live(5) + live(5, '0'), 10);
    EXPECT_EQ(header(allDeleted).freeFraction(), 1.0);

    auto offsets = [&] {
        std::vector<std::uint64_t> out;
        for (const auto &h : store_.tracker->findCompactionCandidates(kNodeType, 0.3))
            out.push_back(h.segmentOffset);
        return out;
    };
    EXPECT_EQ(offsets(), (std::vector<std::uint64_t>{allDeleted, half, third}));
    // A flagged segment is a candidate however full; packing it changes nothing.
    store_.tracker->markForCompaction(full, true);
    EXPECT_EQ(offsets(), (std::vector<std::uint64_t>{allDeleted, half, third, full}));
    compactor_->compactSegment<Node>(full);
    EXPECT_EQ(header(full).used, 10u);
}

// Slots 0 and 2 live of 4: the entity of slot 2 moves to slot 1 and takes its
// id, and its owner follows.
TEST_F(SegmentCompactorTest, PackingInPlaceRenumbersAndRewritesTheOwner) {
    const auto nodes = segment<Node>(1, live(4), kSlotsPerSegment, [](std::int64_t id) {
        Node node(id, 0);
        node.setPropertyStorage(id + 100, 1);
        return node;
    });
    const auto props = segment<Property>(101, "1010", kSlotsPerSegment, [](std::int64_t id) {
        Property property;
        property.ownerEntityId = id - 100;
        property.set("k", PropertyValue(id));
        return property;
    });
    compactor_->compactSegment<Property>(props);

    const SegmentHeader h = header(props);
    EXPECT_EQ(h.used, 2u);
    EXPECT_EQ(h.inactive, 0u);
    EXPECT_EQ(h.bitmapBytes, 1u);
    EXPECT_EQ(h.bitmap[0], 0b11);
    const Property moved = read<Property>(props, 1);
    EXPECT_EQ(moved.id, 102);
    EXPECT_EQ(moved.map().at("k"), PropertyValue(std::int64_t{103}));
    EXPECT_EQ(read<Node>(nodes, 2).propertyEntityId, 102); // node 3 owns it
    EXPECT_EQ(read<Node>(nodes, 0).propertyEntityId, 101);
    EXPECT_EQ(compactor_->takeMoves()[kPropertyType], (SegmentCompactor::IdMap{{103, 102}}));
}

TEST_F(SegmentCompactorTest, PackingInPlaceSkipsWhatItMustNotTouch) {
    struct Case {
        const char *name;
        std::string pattern;
        std::uint32_t capacity;
        bool renumbered;
        std::uint32_t usedAfter; // 0: freed
    };
    const Case cases[] = {
        {"free share exactly 0.3 stays", live(7) + live(3, '0'), 10, true, 10},
        {"free share above 0.3 packs", "0" + live(6) + live(3, '0'), 10, true, 6},
        {"nothing live frees the segment", live(10, '0'), 10, true, 0},
        {"type kept whole is not packed", "0" + live(6) + live(3, '0'), 10, false, 10},
        {"type kept whole still loses an empty segment", live(10, '0'), 10, false, 0},
    };
    std::int64_t start = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        compactor_->setRenumberedTypes({c.renumbered, true, true, true, true, true});
        const auto at = segment<Node>(start, c.pattern, c.capacity);
        start += c.capacity;
        compactor_->compactSegment<Node>(at);
        if (c.usedAfter == 0)
            EXPECT_TRUE(isFree(at));
        else
            EXPECT_EQ(header(at).used, c.usedAfter);
    }
}

TEST_F(SegmentCompactorTest, OnlyFiveCandidatesPerTypeArePacked) {
    std::vector<std::uint64_t> segments;
    // Free shares 0.95 down to 0.65: the two fullest stay as they are.
    for (int i = 0; i < 7; ++i)
        segments.push_back(segment<Node>(1 + 20 * i, "0" + live(1 + i) + live(18 - i, '0'), 20));
    compactor_->compactType(kNodeType, 0.3);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(header(segments[i]).used, i < 5 ? 1u + i : 20u) << "segment " << i;
}

TEST_F(SegmentCompactorTest, MergeAppendsBehindTheTargetAndFreesTheSource) {
    const auto target = segment<Node>(1, live(100));
    const auto source = segment<Node>(1001, "0" + live(50));
    ASSERT_TRUE(compactor_->moveLiveEntities(target, source, kNodeType));
    EXPECT_EQ(header(target).used, 150u);
    EXPECT_EQ(header(target).inactive, 0u);
    EXPECT_EQ(read<Node>(target, 100).id, 101);
    EXPECT_EQ(read<Node>(target, 149).id, 150);
    EXPECT_TRUE(isFree(source));
    EXPECT_EQ(store_.tracker->getChainTail(kNodeType), target);
    const auto moves = compactor_->takeMoves()[kNodeType];
    EXPECT_EQ(moves.size(), 50u);
    EXPECT_EQ(moves.at(1002), 101);
}

TEST_F(SegmentCompactorTest, MergeRefusesTargetsWithoutRoomOrWithCoveredIds) {
    // 500 used, 400 of them deleted: 500 + 100 exceeds 512 although 412 are free.
    const auto crowded = segment<Node>(1, live(100) + live(400, '0'));
    // Its next ids, 11 on, belong to the segment that starts at 20.
    const auto overlapped = segment<Node>(2001, live(10));
    segment<Node>(2020, live(1), 10);
    const auto source = segment<Node>(5001, live(100));
    EXPECT_FALSE(compactor_->moveLiveEntities(crowded, source, kNodeType));
    EXPECT_FALSE(compactor_->moveLiveEntities(overlapped, source, kNodeType));
    EXPECT_FALSE(compactor_->moveLiveEntities(source, crowded, kEdgeType));
    EXPECT_EQ(header(source).used, 100u);
    EXPECT_FALSE(isFree(source));
}

TEST_F(SegmentCompactorTest, RelocatedTailSegmentKeepsIdsAndStaysTheChainTail) {
    const auto first = segment<Node>(1, live(512));
    const auto spare = segment<Edge>(1, live(1, '0'));
    for (int i = 0; i < 3; ++i)
        segment<Property>(1 + 512 * i, live(512));
    const auto last = segment<Node>(513, live(20));
    EXPECT_FALSE(compactor_->relocateTailSegments()); // no free segment yet

    compactor_->freeEmptySegments();
    ASSERT_TRUE(isFree(spare));
    ASSERT_TRUE(compactor_->relocateTailSegments());
    EXPECT_TRUE(isFree(last));
    EXPECT_EQ(store_.tracker->getChainTail(kNodeType), spare);
    EXPECT_EQ(header(first).nextSegment, spare);
    EXPECT_EQ(header(spare).prevSegment, first);
    EXPECT_EQ(header(spare).startId, 513);
    EXPECT_EQ(read<Node>(spare, 19).id, 532);
    // A later segment links behind the moved one.
    const auto added = store_.segments->allocateSegment(kNodeType, kSlotsPerSegment);
    EXPECT_EQ(header(spare).nextSegment, added);
}

// A slot a record moved out of holds zeros once the pass is done, wherever it
// lies: past the new used mark or in a freed segment. A later save that widens
// a used range over it clears it only by a write a power loss may drop.
TEST_F(SegmentCompactorTest, EverySlotARecordMovedOutOfReadsAsZeros) {
    const auto zeroed = [&](std::uint64_t at, std::uint32_t first, std::uint32_t end) {
        std::vector<std::uint8_t> bytes(std::size_t{end - first} * kSlotSize, 0xff);
        store_.io->readAt(at + kSegmentHeaderSize + std::uint64_t{first} * kSlotSize, bytes.data(), bytes.size());
        return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
    };
    {
        SCOPED_TRACE("packed in place");
        const auto at = segment<Node>(1, "0" + live(6) + live(3, '0'), 10);
        compactor_->compactSegment<Node>(at);
        ASSERT_EQ(header(at).used, 6u);
        EXPECT_TRUE(zeroed(at, 6, 7));
    }
    {
        SCOPED_TRACE("merged into another segment");
        const auto target = segment<Node>(1001, live(100));
        const auto source = segment<Node>(3001, "0" + live(50));
        ASSERT_TRUE(compactor_->moveLiveEntities(target, source, kNodeType));
        EXPECT_TRUE(zeroed(source, 0, 51));
    }
    SCOPED_TRACE("relocated to a free segment");
    const auto spare = segment<Edge>(1, live(1, '0'));
    for (int i = 0; i < 4; ++i)
        segment<Property>(1 + 512 * i, live(512));
    const auto last = segment<Node>(5001, live(20));
    compactor_->freeEmptySegments();
    ASSERT_TRUE(isFree(spare));
    ASSERT_TRUE(compactor_->relocateTailSegments());
    ASSERT_TRUE(isFree(last));
    EXPECT_TRUE(zeroed(last, 0, 20));
}

// The counter covers cleared slots of the used range too: the allocator hands
// those out again from the bitmap, so a counter below them would repeat an id.
TEST_F(SegmentCompactorTest, MaxIdsCoverEachSegmentsUsedRange) {
    segment<Node>(1, live(512));
    segment<Node>(1025, live(10) + live(50, '0'));
    segment<Edge>(1, live(5, '0'));
    compactor_->recomputeMaxIds();
    EXPECT_EQ(store_.headerManager->maxIdCounter(kNodeType)->load(), 1084u);
    EXPECT_EQ(store_.headerManager->maxIdCounter(kEdgeType)->load(), 5u);
    EXPECT_EQ(store_.headerManager->maxIdCounter(kPropertyType)->load(), 0u);
}

// Node 1 is gone: nodes 2 and 3 move down and the edges between them follow,
// ends and list heads alike.
TEST_F(SegmentCompactorTest, MovedNodesTakeTheirEdgesAlong) {
    // Edges 1: 2->3, 2: 3->2, 3: 3->3 (a loop). Lists: out(2) = [1],
    // in(3) = [1, 3], out(3) = [2, 3], in(2) = [2].
    const auto nodes = segment<Node>(1, "011", kSlotsPerSegment, [](std::int64_t id) {
        Node node(id, 0);
        node.firstOutEdgeId = id == 2 ? 1 : id == 3 ? 2 : 0;
        node.firstInEdgeId = id == 2 ? 2 : id == 3 ? 1 : 0;
        return node;
    });
    const auto edges = segment<Edge>(1, "111", kSlotsPerSegment, [](std::int64_t id) {
        Edge edge(id, id == 1 ? 2 : 3, id == 2 ? 2 : 3, 0);
        if (id == 1)
            edge.nextInEdgeId = 3;
        if (id == 3) {
            edge.prevInEdgeId = 1;
            edge.prevOutEdgeId = 2;
        }
        if (id == 2)
            edge.nextOutEdgeId = 3;
        return edge;
    });
    compactor_->compactSegment<Node>(nodes);

    const Node two = read<Node>(nodes, 0), three = read<Node>(nodes, 1);
    EXPECT_EQ(two.id, 1);
    EXPECT_EQ(three.id, 2);
    EXPECT_EQ(two.firstOutEdgeId, 1);
    EXPECT_EQ(three.firstOutEdgeId, 2);
    const Edge e1 = read<Edge>(edges, 0), e2 = read<Edge>(edges, 1), e3 = read<Edge>(edges, 2);
    EXPECT_EQ(std::make_pair(e1.sourceNodeId, e1.targetNodeId), std::make_pair(std::int64_t{1}, std::int64_t{2}));
    EXPECT_EQ(std::make_pair(e2.sourceNodeId, e2.targetNodeId), std::make_pair(std::int64_t{2}, std::int64_t{1}));
    EXPECT_EQ(std::make_pair(e3.sourceNodeId, e3.targetNodeId), std::make_pair(std::int64_t{2}, std::int64_t{2}));
}

// An edge moved to the head of both lists of a loop fixes the node's two heads;
// its list neighbours point at its new id.
TEST_F(SegmentCompactorTest, MovedEdgeRelinksItsNeighboursAndHeads) {
    // Node 1 with out = in = [3 (loop), 4]; edge 4 is 1->1 too; edges 1, 2 gone.
    const auto nodes = segment<Node>(1, "1", kSlotsPerSegment, [](std::int64_t id) {
        Node node(id, 0);
        node.firstOutEdgeId = 3;
        node.firstInEdgeId = 3;
        return node;
    });
    const auto edges = segment<Edge>(1, "0011", kSlotsPerSegment, [](std::int64_t id) {
        Edge edge(id, 1, 1, 0);
        if (id == 3)
            edge.nextOutEdgeId = edge.nextInEdgeId = 4;
        if (id == 4)
            edge.prevOutEdgeId = edge.prevInEdgeId = 3;
        return edge;
    });
    compactor_->compactSegment<Edge>(edges);

    const Node node = read<Node>(nodes, 0);
    EXPECT_EQ(node.firstOutEdgeId, 1);
    EXPECT_EQ(node.firstInEdgeId, 1);
    const Edge head = read<Edge>(edges, 0), next = read<Edge>(edges, 1);
    EXPECT_EQ(head.nextOutEdgeId, 2);
    EXPECT_EQ(head.nextInEdgeId, 2);
    EXPECT_EQ(next.prevOutEdgeId, 1);
    EXPECT_EQ(next.prevInEdgeId, 1);
}

// Tree nodes move below the root, which keeps its id: the root names the
// moved child, the moved internal node's children name it as parent, the
// leaves' links follow each other and a leaf's id chain names its new owner.
TEST_F(SegmentCompactorTest, MovedTreeNodesStayLinkedAndTheRootStays) {
    // Root 6 -> internal 2 -> leaves 4, 5; ids 1 and 3 are gone.
    const auto at = segment<Index>(1, "010111", kSlotsPerSegment, [](std::int64_t id) {
        Index node = treeNode(id == 6 ? 0 : id == 2 ? 6 : 2, id == 6 ? std::vector<std::int64_t>{2}
                                                             : id == 2 ? std::vector<std::int64_t>{4, 5}
                                                                       : std::vector<std::int64_t>{});
        node.nextLeafId = id == 4 ? 5 : 0;
        node.prevLeafId = id == 5 ? 4 : 0;
        return node;
    });
    const auto chains = segment<Blob>(1, live(8, '0') + "1", kSlotsPerSegment, [](std::int64_t) {
        Blob head;
        head.ownerEntityId = 5;
        head.ownerEntityType = static_cast<std::int32_t>(kIndexType);
        return head;
    });
    compactor_->compactSegment<Index>(at);

    const Index internal = read<Index>(at, 0), left = read<Index>(at, 1), right = read<Index>(at, 2);
    const Index root = read<Index>(at, 5);
    EXPECT_EQ(root.id, 6);
    EXPECT_EQ(IndexNodeCodec::inlineChildIds(root), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(internal.id, 1);
    EXPECT_EQ(internal.parentId, 6);
    EXPECT_EQ(IndexNodeCodec::inlineChildIds(internal), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(std::make_tuple(left.id, left.parentId, left.nextLeafId), std::make_tuple(2, 1, 3));
    EXPECT_EQ(std::make_tuple(right.id, right.parentId, right.prevLeafId), std::make_tuple(3, 1, 2));
    EXPECT_EQ(read<Blob>(chains, 8).ownerEntityId, 3);
    // Slots 3 and 4 stay free below the root, and hold no record any more.
    EXPECT_EQ(header(at).used, 6u);
    EXPECT_EQ(header(at).inactive, 2u);
    EXPECT_EQ(read<Index>(at, 3).active, 0);
    EXPECT_EQ(read<Index>(at, 4).active, 0);
}

// A blob head that only its id names (a token, a chain an index payload or a
// vector record holds) stays; chains their owners name move, owners and links
// following. A segment holding such a head is never merged away.
TEST_F(SegmentCompactorTest, BlobsMoveUnlessOnlyTheirIdNamesThem) {
    segment<Node>(1, "1", kSlotsPerSegment, [](std::int64_t id) {
        Node node(id, 0);
        node.setPropertyStorage(4, kBlobChainStorage);
        return node;
    });
    segment<State>(1, "1", kSlotsPerSegment, [](std::int64_t id) {
        State state(id, "s", "");
        state.blobHeadId = 6;
        return state;
    });
    // 2: a token's name; 4 -> 5: node 1's properties; 6: state 1's value.
    auto blob = [](std::int64_t owner, std::int32_t ownerType, std::int64_t prev, std::int64_t next) {
        Blob b;
        b.ownerEntityId = owner;
        b.ownerEntityType = ownerType;
        b.prevChunkId = prev;
        b.nextChunkId = next;
        return b;
    };
    const auto at = segment<Blob>(1, "010111", kSlotsPerSegment, [&](std::int64_t id) {
        return id == 2 ? blob(0, 0, 0, 0) : id == 4 ? blob(1, 0, 0, 5) : id == 5 ? blob(1, 0, 4, 0) : blob(1, 5, 0, 0);
    });
    compactor_->compactSegment<Blob>(at);

    EXPECT_EQ(read<Blob>(at, 1).id, 2);
    const Blob head = read<Blob>(at, 0), piece = read<Blob>(at, 2), value = read<Blob>(at, 3);
    EXPECT_EQ(std::make_tuple(head.id, head.nextChunkId), std::make_tuple(1, 3));
    EXPECT_EQ(std::make_tuple(piece.id, piece.prevChunkId), std::make_tuple(3, 1));
    EXPECT_EQ(value.id, 4);
    EXPECT_EQ(read<Node>(store_.tracker->getSegmentsByType(kNodeType)[0].segmentOffset, 0).propertyEntityId, 1);
    EXPECT_EQ(read<State>(store_.tracker->getSegmentsByType(kStateType)[0].segmentOffset, 0).blobHeadId, 4);
    EXPECT_EQ(header(at).used, 4u);

    const auto tokens = segment<Blob>(1025, "1", kSlotsPerSegment, [&](std::int64_t) { return blob(0, 0, 0, 0); });
    EXPECT_FALSE(compactor_->moveLiveEntities(at, tokens, kBlobType));
    EXPECT_FALSE(isFree(tokens));
}

// A moved state piece relinks its chain, and its value's blob learns the new
// owner id, so the blob moving later still finds the state that names it.
TEST_F(SegmentCompactorTest, MovedStateKeepsItsChainAndItsBlob) {
    const auto states = segment<State>(1, "011", kSlotsPerSegment, [](std::int64_t id) {
        State state(id, id == 2 ? "k" : "", "");
        state.nextChunkId = id == 2 ? 3 : 0;
        state.prevChunkId = id == 3 ? 2 : 0;
        state.blobHeadId = id == 2 ? 5 : 0;
        return state;
    });
    const auto blobs = segment<Blob>(1, "00001", kSlotsPerSegment, [](std::int64_t) {
        Blob b;
        b.ownerEntityId = 2;
        b.ownerEntityType = static_cast<std::int32_t>(kStateType);
        return b;
    });
    compactor_->compactSegment<State>(states);
    const State head = read<State>(states, 0), piece = read<State>(states, 1);
    EXPECT_EQ(std::make_tuple(head.id, head.nextChunkId), std::make_tuple(1, 2));
    EXPECT_EQ(std::make_tuple(piece.id, piece.prevChunkId), std::make_tuple(2, 1));
    EXPECT_EQ(read<Blob>(blobs, 4).ownerEntityId, 1);

    compactor_->compactSegment<Blob>(blobs);
    EXPECT_EQ(read<Blob>(blobs, 0).id, 1);
    EXPECT_EQ(read<State>(states, 0).blobHeadId, 1);
}

} // namespace
} // namespace graph::storage::testing
