/*
 * Tests the registry of unsaved changes, which keeps two layers: dirty entries and entries that a
 * running save is writing. upsertDirty fills the first, collectFlushSnapshot moves it to the
 * second, and clearFlushed drops the second once the save is done. Lookups prefer the dirty layer,
 * so a change made during a save wins and survives the clearing. A snapshot must stay alive until
 * clearFlushed, because dropping it earlier counts as a failed save.
 */
#include "storage/data/PersistenceManager.hpp"
#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/FlushSnapshot.hpp"

#include <gtest/gtest.h>

namespace graph::storage {
namespace {

// The marker rides in a field the registry never looks at, to tell images apart.
DirtyEntry<Node> nodeEntry(EntityChangeType type, std::int64_t id, std::int64_t marker = 0) {
    Node node;
    node.id = id;
    node.propertyEntityId = marker;
    return {type, node};
}

DirtyEntry<Edge> edgeEntry(std::int64_t id) {
    Edge edge;
    edge.id = id;
    return {EntityChangeType::ADDED, edge};
}

class PersistenceManagerTest : public ::testing::Test {
protected:
    void countFlushes() {
        pm_.setAutoFlushCallback([this] { ++flushes_; });
    }
    void addNodes(std::int64_t from, std::int64_t count) {
        for (std::int64_t id = from; id < from + count; ++id)
            pm_.upsertDirty(nodeEntry(EntityChangeType::ADDED, id));
    }
    // Returns -1 when nothing is pending for the id, which differs from 0, the marker nodeEntry
    // sets by default.
    std::int64_t markerOf(std::int64_t id) {
        auto entry = pm_.getDirtyInfo<Node>(id);
        return entry && entry->entity ? entry->entity->propertyEntityId : -1;
    }

    PersistenceManager pm_;
    int flushes_ = 0;
};

TEST_F(PersistenceManagerTest, AutoFlushFiresAtTheThresholdCountingAllTypesAndFlushingEntries) {
    countFlushes();
    addNodes(1, 5000);
    FlushSnapshot snapshot;
    pm_.collectFlushSnapshot(snapshot); // still pending while the save runs
    // Stops at 4999 edges: with the 5000 nodes being flushed that makes 9999, one below the
    // threshold. The next edge is the 10000th entry.
    for (std::int64_t id = 1; id < 5000; ++id)
        pm_.upsertDirty(edgeEntry(id));
    EXPECT_EQ(pm_.totalCount(), 9999u);
    EXPECT_EQ(flushes_, 0);
    pm_.upsertDirty(edgeEntry(5000));
    EXPECT_EQ(flushes_, 1);
}

TEST_F(PersistenceManagerTest, NoAutoFlushInsideAWriteTransactionOrWithoutCallback) {
    addNodes(1, 10000); // no callback installed
    countFlushes();
    pm_.setInTransaction(true);
    addNodes(10001, 10000);
    std::vector<Node> batch(3);
    for (std::size_t i = 0; i < batch.size(); ++i)
        batch[i].id = 30000 + static_cast<std::int64_t>(i);
    // The batch path makes its own check of the threshold, so it is tried inside the transaction
    // too.
    pm_.upsertDirtyBatch(batch, EntityChangeType::ADDED);
    EXPECT_EQ(flushes_, 0);
    pm_.setInTransaction(false);
    // Over 20000 entries have piled up by now, yet they lead to one flush, not one for each 10000.
    pm_.checkAndTriggerAutoFlush();
    EXPECT_EQ(flushes_, 1);
}

TEST_F(PersistenceManagerTest, TheFlushCallbackMayCollectAndClearOnTheSameThread) {
    // The callback runs inside the upsert that reached the threshold, so the manager must not hold
    // a lock there that collecting or clearing needs. The entry that set it off is already part of
    // the snapshot.
    pm_.setAutoFlushCallback([this] {
        FlushSnapshot snapshot;
        pm_.collectFlushSnapshot(snapshot);
        EXPECT_EQ(snapshot.nodes.size(), PersistenceManager::kAutoFlushThreshold);
        pm_.clearFlushed();
        ++flushes_;
    });
    addNodes(1, 10000);
    EXPECT_EQ(flushes_, 1);
    EXPECT_FALSE(pm_.hasDirtyEntities());
}

TEST_F(PersistenceManagerTest, AnEntryWithoutImageIsNotStored) {
    // The id is taken from the image, so an entry without one has no key to be stored under.
    pm_.upsertDirty(DirtyEntry<Node>(EntityChangeType::UPDATED, std::nullopt));
    EXPECT_FALSE(pm_.hasDirtyEntities());
}

TEST_F(PersistenceManagerTest, EntriesStayReadableDuringASaveAndNewerChangesWin) {
    pm_.upsertDirty(nodeEntry(EntityChangeType::ADDED, 1, 10));
    pm_.upsertDirty(nodeEntry(EntityChangeType::ADDED, 2, 20));
    FlushSnapshot first;
    pm_.collectFlushSnapshot(first);
    EXPECT_EQ(first.nodes.size(), 2u);
    EXPECT_EQ(markerOf(1), 10); // from flushing

    pm_.upsertDirty(nodeEntry(EntityChangeType::UPDATED, 1, 11));
    EXPECT_EQ(markerOf(1), 11); // dirty wins over flushing
    // Node 2 is just in the flushing layer, and a save already under way cannot be told to forget
    // it. The call reports false and the entry stays readable.
    EXPECT_FALSE(pm_.removeDirty<Node>(2));
    EXPECT_EQ(markerOf(2), 20);

    // The first save failed: the next one carries its entries and the newer ones.
    FlushSnapshot second;
    // Collecting again merges the layers: node 1 comes with its newer image and change kind, node
    // 2 with the image left from the first attempt.
    pm_.collectFlushSnapshot(second);
    ASSERT_EQ(second.nodes.size(), 2u);
    EXPECT_EQ(second.nodes.at(1).entity->propertyEntityId, 11);
    EXPECT_EQ(second.nodes.at(1).changeType, EntityChangeType::UPDATED);
    EXPECT_EQ(second.nodes.at(2).entity->propertyEntityId, 20);

    pm_.upsertDirty(nodeEntry(EntityChangeType::UPDATED, 2, 21));
    pm_.clearFlushed();
    EXPECT_EQ(markerOf(1), -1);
    EXPECT_EQ(markerOf(2), 21); // changed during the save: stays pending
    EXPECT_TRUE(pm_.hasDirtyEntities());
    // Now that no save holds node 2, its dirty entry can be removed.
    EXPECT_TRUE(pm_.removeDirty<Node>(2));
    EXPECT_FALSE(pm_.hasDirtyEntities());
}

TEST_F(PersistenceManagerTest, CommittedSnapshotTakesDirtyOverFlushing) {
    pm_.upsertDirty(nodeEntry(EntityChangeType::ADDED, 1, 10));
    FlushSnapshot flushing;
    pm_.collectFlushSnapshot(flushing);
    pm_.upsertDirty(nodeEntry(EntityChangeType::UPDATED, 1, 11));
    pm_.upsertDirty(edgeEntry(7));
    const auto snapshot = pm_.buildCommittedSnapshot();
    EXPECT_EQ(snapshot->version, 0u);
    ASSERT_EQ(snapshot->nodes.size(), 1u);
    // Node 1 is in both layers but appears once, with the newer marker 11.
    EXPECT_EQ(snapshot->nodes.at(1).entity->propertyEntityId, 11);
    EXPECT_EQ(snapshot->edges.count(7), 1u);
}

TEST_F(PersistenceManagerTest, ClearAllForgetsDirtyAndFlushing) {
    addNodes(1, 3);
    FlushSnapshot snapshot;
    pm_.collectFlushSnapshot(snapshot);
    addNodes(4, 3);
    // Nodes 1 to 3 are being flushed and 4 to 6 are dirty. The range includes both ends and the
    // ids come back in ascending order across the layers.
    EXPECT_EQ(pm_.pendingIdsInRange<Node>(2, 5), (std::vector<std::int64_t>{2, 3, 4, 5}));
    pm_.clearAll();
    EXPECT_FALSE(pm_.hasDirtyEntities());
    EXPECT_FALSE(pm_.isPending<Node>(1));
    EXPECT_FALSE(pm_.isPending<Node>(4));
}

// An update rewrites the image in place only while the pending map is its sole
// holder: a published snapshot, a reader's copy and a running save keep the
// state they took.
TEST_F(PersistenceManagerTest, AnUpdateNeverChangesAnImageSomeoneElseHolds) {
    const auto update = [this](std::int64_t id, std::int64_t marker) {
        Node node;
        node.id = id;
        node.propertyEntityId = marker;
        pm_.upsertUpdate(node);
    };
    pm_.upsertDirty(nodeEntry(EntityChangeType::ADDED, 1, 10));
    const auto published = pm_.buildCommittedSnapshot();
    const auto reader = pm_.getDirtyInfo<Node>(1);
    update(1, 11);
    EXPECT_EQ(published->nodes.at(1).entity->propertyEntityId, 10);
    EXPECT_EQ(reader->entity->propertyEntityId, 10);
    EXPECT_EQ(markerOf(1), 11);

    // Nobody else holds the new image: the next update reuses it.
    const Node *image = pm_.getDirtyInfo<Node>(1)->entity.get();
    update(1, 12);
    const auto after = pm_.getDirtyInfo<Node>(1);
    EXPECT_EQ(after->entity.get(), image);
    EXPECT_EQ(after->entity->propertyEntityId, 12);
    // An update to an entry that was never saved leaves it ADDED.
    EXPECT_EQ(after->changeType, EntityChangeType::ADDED);

    FlushSnapshot saving;
    pm_.collectFlushSnapshot(saving);
    update(1, 13);
    EXPECT_EQ(saving.nodes.at(1).entity->propertyEntityId, 12);
    EXPECT_EQ(markerOf(1), 13);
    EXPECT_EQ(pm_.getDirtyInfo<Node>(1)->changeType, EntityChangeType::ADDED); // the save places it as new
}

// A snapshot dropped before clearFlushed belongs to a save that did not finish:
// its entries are pending again and go with the next save.
TEST_F(PersistenceManagerTest, ASnapshotDroppedBeforeClearFlushedHandsItsEntriesBack) {
    addNodes(1, 3);
    pm_.upsertDirty(edgeEntry(7));
    {
        FlushSnapshot failed;
        pm_.collectFlushSnapshot(failed);
        EXPECT_EQ(failed.nodes.size(), 3u);
        pm_.upsertDirty(nodeEntry(EntityChangeType::UPDATED, 2, 20));
        // Three nodes and one edge being flushed plus the new entry for node 2 make five.
        EXPECT_EQ(pm_.totalCount(), 5u); // node 2 counts in both layers
    }
    EXPECT_TRUE(pm_.isPending<Node>(1));
    EXPECT_TRUE(pm_.isPending<Edge>(7));
    // Handing the old entries back must not overwrite the change made during the failed save.
    EXPECT_EQ(markerOf(2), 20);
    EXPECT_FALSE(pm_.removeDirty<Node>(3)); // held for the next save
    EXPECT_EQ(pm_.pendingIdsInRange<Node>(1, 9), (std::vector<std::int64_t>{1, 2, 3}));

    {
        FlushSnapshot next;
        pm_.collectFlushSnapshot(next);
        ASSERT_EQ(next.nodes.size(), 3u);
        EXPECT_EQ(next.nodes.at(2).entity->propertyEntityId, 20);
        EXPECT_EQ(next.edges.size(), 1u);
        // Called while the snapshot is still alive, which marks this save as finished, so nothing
        // is handed back when the scope ends.
        pm_.clearFlushed();
    }
    EXPECT_FALSE(pm_.hasDirtyEntities());
    EXPECT_FALSE(pm_.isPending<Node>(1));
}

} // namespace
} // namespace graph::storage
