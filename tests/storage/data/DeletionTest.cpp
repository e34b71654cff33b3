/*
 * Checks what a delete gives up and when: property records, blob chains, file slots, identifiers
 * and places in the adjacency lists. The tests save first where the file's state matters, delete
 * through the DataManager, then look at the running storage and, in some cases, again after
 * reopening it. Inside a transaction a delete hides the entity at once, but its slot and
 * identifier are held until the commit, so that a rollback can bring it back unchanged.
 */
#include "GraphFixture.hpp"
#include "RecordingObserver.hpp"

#include "storage/segments/SegmentTracker.hpp"

#include <gmock/gmock.h>

#include <algorithm>

namespace graph::storage::testing {
namespace {

using ::testing::Contains;
using ::testing::Not;

PropertyMap smallMap() { return {{"name", PropertyValue("small")}}; }
// Too big for a Property record, incompressible enough to need several blobs.
PropertyMap largeMap() {
    std::string text;
    // The fixed seed gives the same text on each run. Unsigned arithmetic wraps by definition, the
    // higher bits are used because the low ones repeat quickly in such a generator, and the result
    // stays within '!' to 'z'.
    std::uint32_t state = 12345;
    for (int i = 0; i < 900; ++i) {
        state = state * 1103515245u + 12345u;
        text.push_back(static_cast<char>('!' + (state >> 16) % 90));
    }
    return {{"text", PropertyValue(text)}};
}

class DeletionTest : public GraphTest {
protected:
    // Follows nextChunkId from the head until id 0. The limit of 100 ends the walk if the links
    // form a cycle.
    std::vector<std::int64_t> blobChain(std::int64_t head) {
        std::vector<std::int64_t> ids;
        for (std::int64_t id = head; id != 0 && ids.size() < 100; id = dm_->getBlob(id).nextChunkId)
            ids.push_back(id);
        return ids;
    }
    // Asks the segment tracker instead of getNode, which hides a deleted node even while its slot
    // is still live. The slot index is the distance from the segment's first id: with startId 1,
    // node 3 is slot 2.
    bool slotLive(std::int64_t nodeId) {
        const std::uint64_t offset = dm_->findSegmentOffset<Node>(nodeId);
        const auto tracker = storage_->getSegmentTracker();
        return tracker->isSlotActive(offset,
                                     static_cast<std::uint32_t>(nodeId - tracker->getSegmentHeader(offset).startId));
    }
};

TEST_F(DeletionTest, DeletingReleasesOwnedPropertyRecordsAndBlobChains) {
    const std::int64_t small = addNode(), large = addNode();
    const std::int64_t edge = addEdge(small, large);
    dm_->addNodeProperties(small, smallMap());
    dm_->addNodeProperties(large, largeMap());
    dm_->addEdgeProperties(edge, smallMap());
    storage_->save();
    // The ids are read now because the owners can no longer be loaded once they are deleted.
    const std::int64_t record = dm_->getNode(small).propertyEntityId;
    const std::int64_t edgeRecord = dm_->getEdge(edge).propertyEntityId;
    const std::vector<std::int64_t> chain = blobChain(dm_->getNode(large).propertyEntityId);
    ASSERT_EQ(dm_->getNode(large).propertyStorageType, 2);
    // At least two blobs, so that the check covers more than the head of the chain.
    ASSERT_GE(chain.size(), 2u);

    for (std::int64_t id : {small, large}) {
        Node node = dm_->getNode(id);
        dm_->deleteNode(node); // the edge goes along
    }
    auto expectReleased = [&] {
        EXPECT_EQ(dm_->getPropertyEntity(record).id, 0);
        EXPECT_EQ(dm_->getPropertyEntity(edgeRecord).id, 0);
        for (std::int64_t id : chain)
            EXPECT_EQ(dm_->getBlob(id).id, 0) << "blob " << id;
        EXPECT_EQ(dm_->getEdge(edge).id, 0);
    };
    expectReleased();
    reopen();
    expectReleased();
}

TEST_F(DeletionTest, ARolledBackDeleteKeepsItsSlotAndItsIdentifier) {
    const std::int64_t kept = addNode(1);
    dm_->addNodeProperties(kept, smallMap());
    storage_->save();

    begin();
    Node node = dm_->getNode(kept);
    dm_->deleteNode(node);
    EXPECT_TRUE(slotLive(kept)); // nothing given up before the commit
    rollback();

    EXPECT_TRUE(slotLive(kept));
    // Had the rollback left the identifier free, one of these adds could take it and two nodes
    // would share an id.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(addNode(), kept);
    reopen();
    EXPECT_TRUE(dm_->getNode(kept).active);
    EXPECT_EQ(dm_->getNodeProperties(kept), smallMap());
}

TEST_F(DeletionTest, IdentifiersOfACommittedDeleteAreReusedOnlyAfterTheCommit) {
    const std::int64_t saved = addNode();
    storage_->save();

    begin();
    Node node = dm_->getNode(saved);
    dm_->deleteNode(node);
    Node unsaved;
    dm_->addNode(unsaved);
    dm_->deleteNode(unsaved); // never saved: its identifier waits for the commit
    std::vector<std::int64_t> during;
    // Three adds are more than the two identifiers given up so far, so an early release would most
    // likely show here.
    for (int i = 0; i < 3; ++i)
        during.push_back(addNode());
    EXPECT_THAT(during, Not(Contains(saved)));
    EXPECT_THAT(during, Not(Contains(unsaved.id)));
    commit();

    // Two identifiers are now free and two adds follow, so both must come back; their order is
    // left open.
    std::vector<std::int64_t> after{addNode(), addNode()};
    EXPECT_THAT(after, Contains(saved));
    EXPECT_THAT(after, Contains(unsaved.id));
}

TEST_F(DeletionTest, ASelfLoopDeletedFromBothEndsIsUnlinkedOnce) {
    auto observer = std::make_shared<RecordingObserver>();
    dm_->getEventDispatcher().registerObserver(observer);
    const std::int64_t a = addNode(), b = addNode();
    const std::int64_t ab = addEdge(a, b);
    const std::int64_t loop = addEdge(a, a);
    const std::int64_t ba = addEdge(b, a);
    storage_->save();

    // A statement that reached the loop once as outgoing and once as incoming.
    Edge fromOut = dm_->getEdge(loop);
    Edge fromIn = fromOut;
    dm_->deleteEdge(fromOut);
    // This copy still looks active and carries the old links. Each list of node a holds another
    // edge, ab or ba, so unlinking the loop a second time could damage a list that is still in
    // use.
    dm_->deleteEdge(fromIn);

    EXPECT_EQ(std::count(observer->events.begin(), observer->events.end(), "edge- " + std::to_string(loop)), 1);
    EXPECT_EQ(out(a), std::vector<std::int64_t>{ab});
    EXPECT_EQ(in(a), std::vector<std::int64_t>{ba});
    expectAdjacencyConsistent();
}

TEST_F(DeletionTest, ASparseSegmentIsFlaggedForCompaction) {
    // One node is deleted in each row. That leaves 99 live of 512 slots in the first, which is
    // sparse, and 511 of 512 in the second, which is not.
    const struct {
        const char *name;
        int nodes;
        bool flagged;
    } rows[] = {{"segment still being filled", 100, true}, {"full segment, one deletion", 512, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        close();
        // A new file for each row, so that nodes of the previous row do not count towards the
        // segment's fill.
        std::filesystem::remove(dir_.file("graph.db"));
        open();
        std::vector<Node> nodes(static_cast<std::size_t>(row.nodes));
        dm_->addNodes(nodes);
        storage_->save();
        Node node = dm_->getNode(nodes.front().id);
        dm_->deleteNode(node);
        const std::uint64_t offset = dm_->findSegmentOffset<Node>(node.id);
        EXPECT_EQ(storage_->getSegmentTracker()->getSegmentHeader(offset).needsCompaction != 0, row.flagged);
    }
}

} // namespace
} // namespace graph::storage::testing
