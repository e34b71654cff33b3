/*
 * Drives a DataManager through adds, updates, deletes and auto-flushes and checks what stays
 * pending and what reads return. An added entity gets its id at once and is served from the
 * pending changes until a save. Saves are played by hand: collectFlushSnapshot hands over the
 * pending entries and clearFlushedEntities drops them, with no bytes written in between. The
 * deletionsPending_ flag is shared state that a delete raises and that a test must reset itself
 * before checking it again.
 */
#include "DataManagerFixture.hpp"

#include "storage/data/FlushSnapshot.hpp"
#include "storage/data/NodeManager.hpp"
#include "storage/segments/IDAllocator.hpp"

#include <gmock/gmock.h>

namespace graph::storage::testing {
namespace {

TEST_F(DataManagerTest, InitializeRefusesAnObjectWithoutSharedOwnership) {
    // The object lives on the stack, so no shared_ptr owns it and it cannot hand out shared
    // ownership of itself. The failure has to come before a node manager is created.
    DataManager plain(store_.stream, 10, &store_.header, store_.ids, store_.tracker, store_.io);
    EXPECT_THROW(plain.initialize(true), std::bad_weak_ptr);
    EXPECT_EQ(plain.getNodeManager(), nullptr);
}

// Takes the entity by value, so the id that add writes through its reference stays in this copy.
// The expected id is 1 for each type because types are numbered separately and the caller adds one
// of each.
template <typename T>
void expectAddedAndReadBack(DataManager &dm, T entity, void (DataManager::*add)(T &)) {
    SCOPED_TRACE(entityTypeOf<T>);
    (dm.*add)(entity);
    EXPECT_EQ(entity.id, 1);
    const T loaded = dm.loadEntity<T>(1);
    EXPECT_EQ(imageOf(loaded), imageOf(entity));
}

TEST_F(DataManagerTest, AddsOfAllSixTypesGetIdentifiersAndReadBackPending) {
    Node node(0, 7);
    node.setProperty("name", PropertyValue(std::string("Ada")));
    dm_->addNode(node);
    EXPECT_EQ(node.id, 1);
    const Node loaded = dm_->getNode(1);
    EXPECT_EQ(imageOf(loaded), imageOf(node));
    EXPECT_EQ(loaded.getProperties().at("name"), PropertyValue(std::string("Ada")));

    Edge edge;
    // A self-loop on the node added above, so both ends exist.
    edge.sourceNodeId = 1;
    edge.targetNodeId = 1;
    expectAddedAndReadBack(*dm_, edge, &DataManager::addEdge);
    Property property;
    property.ownerEntityId = 1;
    property.set("age", PropertyValue(std::int64_t{36}));
    expectAddedAndReadBack(*dm_, property, &DataManager::addPropertyEntity);
    expectAddedAndReadBack(*dm_, Blob(0, "bytes"), &DataManager::addBlob);
    expectAddedAndReadBack(*dm_, Index(0, Index::kLeaf, 1), &DataManager::addIndexEntity);
    expectAddedAndReadBack(*dm_, State(0, "sys.test", "value"), &DataManager::addStateEntity);

    EXPECT_TRUE(dm_->hasUnsavedChanges());
    EXPECT_EQ(store_.io->fileSize(), 128u); // nothing written before a save
}

TEST_F(DataManagerTest, PendingChangeKindsFollowTheEntityHistory) {
    storeNodes(2); // nodes 1 and 2 are saved
    Node fresh;
    dm_->addNode(fresh);
    // Updating an unsaved node keeps ADDED, since the file has no record yet that an update could
    // overwrite.
    dm_->updateNode(fresh);
    EXPECT_EQ(pending<Node>(fresh.id)->changeType, EntityChangeType::ADDED);

    Node saved = dm_->getNode(1);
    dm_->updateNode(saved);
    EXPECT_EQ(pending<Node>(1)->changeType, EntityChangeType::UPDATED);
    dm_->deleteNode(saved);
    EXPECT_EQ(pending<Node>(1)->changeType, EntityChangeType::DELETED);
    EXPECT_FALSE(pending<Node>(1)->entity->active);
    EXPECT_EQ(dm_->getNode(1).id, 0); // hidden although its slot is live in the file
    EXPECT_TRUE(deletionsPending_.load());

    // Reset so that the last check proves that deleting a never-saved node raises the flag by
    // itself.
    deletionsPending_ = false;
    dm_->deleteNode(fresh);
    EXPECT_FALSE(pending<Node>(fresh.id).has_value()); // never saved: just forgotten
    // Just the pending entry is dropped; the caller's object is not marked inactive.
    EXPECT_TRUE(fresh.active);
    EXPECT_TRUE(deletionsPending_.load());
}

TEST_F(DataManagerTest, UpdatesAndDeletesWithoutEffect) {
    // A default node has id 0, and both calls pass over it silently. An inactive node with a real
    // id is treated differently: update throws, delete does nothing.
    Node none;
    dm_->updateNode(none);
    dm_->deleteNode(none);
    Node inactive(42, 0);
    inactive.active = 0;
    EXPECT_THAT([&] { dm_->updateNode(inactive); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq("Update inactive entity")));
    dm_->deleteNode(inactive);
    EXPECT_FALSE(dm_->hasUnsavedChanges());
    EXPECT_FALSE(deletionsPending_.load());
}

TEST_F(DataManagerTest, DeletingAnEntityWhileASaveWritesItKeepsTheDeletion) {
    Node node;
    dm_->addNode(node);
    FlushSnapshot snapshot;
    dm_->collectFlushSnapshot(snapshot); // the save is now writing the node as new
    // Unlike a never-saved node, this one cannot just be forgotten: the running save puts it in
    // the file, so a DELETED entry must outlive clearFlushedEntities for the next save.
    dm_->deleteNode(node);
    dm_->clearFlushedEntities();
    ASSERT_TRUE(pending<Node>(node.id).has_value());
    EXPECT_EQ(pending<Node>(node.id)->changeType, EntityChangeType::DELETED);
    EXPECT_EQ(dm_->getNode(node.id).id, 0);
}

TEST_F(DataManagerTest, BatchAddUsesFreshConsecutiveIdentifiers) {
    auto &allocator = *dm_->getIdAllocator(kNodeType);
    allocator.updateMaxId(100);
    allocator.free(50); // waiting for reuse, which a batch must not take
    std::vector<Node> nodes(3);
    // A preset id is kept and uses up no new one: with the maximum at 100 the other two get 101
    // and 102.
    nodes[1].id = 10;
    dm_->addNodes(nodes);
    EXPECT_EQ(nodes[0].id, 101);
    EXPECT_EQ(nodes[1].id, 10);
    EXPECT_EQ(nodes[2].id, 102);
    EXPECT_EQ(allocator.getMaxId(), 102u);
    // Four ids are asked for, one of them twice and one never added; three nodes come back.
    EXPECT_EQ(dm_->getNodeManager()->getBatch({102, 10, 102, 99}).size(), 3u);
}

TEST_F(DataManagerTest, AnIdentifierHeldByAnUnsavedEntityIsNotHandedOutAgain) {
    Node first;
    dm_->addNode(first);
    dm_->getIdAllocator(kNodeType)->free(first.id); // e.g. a stray free of a never-saved id
    Node second;
    dm_->addNode(second);
    EXPECT_NE(second.id, first.id);
}

TEST_F(DataManagerTest, AutoFlushRunsAtTenThousandPendingChangesOutsideWriteTransactions) {
    int flushes = 0;
    dm_->setAutoFlushCallback([&] { ++flushes; });
    for (int i = 0; i < 9999; ++i) {
        Node node;
        dm_->addNode(node);
    }
    EXPECT_EQ(flushes, 0);
    Node last;
    dm_->addNode(last);
    EXPECT_EQ(flushes, 1);

    // The callback merely counts, so 10000 entries are still pending and the update would fire
    // again without this flag.
    dm_->getPersistenceManager()->setInTransaction(true);
    dm_->updateNode(last);
    dm_->deleteNode(last);
    EXPECT_EQ(flushes, 1);
}

TEST_F(DataManagerTest, AutoFlushThatSavesLeavesNothingPending) {
    // What the storage's callback does, minus the writing.
    dm_->setAutoFlushCallback([&] {
        FlushSnapshot snapshot;
        dm_->collectFlushSnapshot(snapshot);
        // This needs the snapshot, and clearing must come before the snapshot goes out of scope,
        // or its entries become pending again.
        dm_->invalidateSavedPages(snapshot);
        dm_->clearFlushedEntities();
    });
    // One batch of exactly the threshold size; an empty result shows that the flush ran after the
    // whole batch was registered.
    std::vector<Node> nodes(PersistenceManager::kAutoFlushThreshold);
    dm_->addNodes(nodes);
    EXPECT_FALSE(dm_->hasUnsavedChanges());
}

} // namespace
} // namespace graph::storage::testing
