/*
 * Runs the B+tree through fixed scenarios in which the caller keeps the root id: inserts return
 * the root to use next, and lookups, scans and removals start from it. Changes may stay pending in
 * the tree manager until writePending or a save, which is why several tests flush before they take
 * a snapshot or alter stored nodes. Other tests set the thread-local tlsReadSnapshot, which
 * decides what lookups see while writes go on using the live state. The last group damages stored
 * nodes and expects an error from the next descent or leaf walk.
 */
#include "IndexTreeFixture.hpp"

#include "storage/TransactionManager.hpp"
#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/PersistenceManager.hpp"

#include <algorithm>

namespace graph::query::indexes::testing {
namespace {

// Root 0 stands for no tree: lookups find nothing, a removal reports false, and an empty bulk
// insert returns 0 again. The first insert creates the root.
TEST_F(IndexTreeTest, EmptyTreesAndRootZero) {
    auto tree = makeTree(PropertyType::INTEGER);
    EXPECT_TRUE(tree->find(0, std::int64_t{1}).empty());
    EXPECT_TRUE(tree->rangeSearch(0, std::int64_t{1}, std::int64_t{9}).empty());
    EXPECT_TRUE(tree->scanKeys(0, 10).empty());
    EXPECT_EQ(tree->bulkInsert(0, {}), 0);
    std::int64_t none = 0;
    EXPECT_FALSE(tree->remove(none, std::int64_t{1}, 1));
    tree->dropTree(0);

    const std::int64_t root = tree->insert(0, std::int64_t{5}, 50);
    EXPECT_NE(root, 0);
    EXPECT_EQ(tree->bulkInsert(root, {}), root);
    // A key of another type is refused with the exception the key comparator throws for mixed
    // operands.
    EXPECT_THROW(tree->insert(root, "text", 1), std::bad_variant_access);
    // The removal gets a copy of the root id, so the check can compare it with the original
    // afterwards.
    std::int64_t r = root;
    EXPECT_TRUE(tree->remove(r, std::int64_t{5}, 50));
    EXPECT_EQ(r, root) << "the last key leaves an empty root leaf";
    EXPECT_EQ(inspectTree(data(), *tree, root).entries.size(), 0u);
}

TEST_F(IndexTreeTest, TenthKeySplitsTheLeaf) {
    auto tree = makeTree(PropertyType::INTEGER);
    std::int64_t root = tree->createRootNode();
    // Kept to show that the split puts a new node on top instead of reusing the first leaf's id as
    // the root.
    const std::int64_t first = root;
    for (std::int64_t k = 1; k <= 10; ++k)
        root = tree->insert(root, k, k * 10);
    EXPECT_NE(root, first);
    const TreeDump dump = inspectTree(data(), *tree, root);
    EXPECT_EQ(dump.depth, 2);
    EXPECT_EQ(dump.nodes.size(), 3u);
    const Index top = data().getIndexEntity(root);
    ASSERT_EQ(top.childCount, 2u);
    storage::DataManager &dm = data();
    StoredChains chains(dm);
    // The key stored with the second child is 6, so the leaves hold 1..5 and 6..10. The lookup of
    // 6 tests the boundary itself, and the range 4..7 has to cross from one leaf into the other.
    EXPECT_TRUE(IndexNodeCodec::decodeInternal(top, chains)[1].key == PropertyValue(std::int64_t{6}));
    EXPECT_EQ(tree->find(root, std::int64_t{6}), std::vector<std::int64_t>{60});
    EXPECT_EQ(tree->rangeSearch(root, std::int64_t{4}, std::int64_t{7}), (std::vector<std::int64_t>{40, 50, 60, 70}));
    // Reversed bounds give an empty result; they are neither swapped nor refused.
    EXPECT_TRUE(tree->rangeSearch(root, std::int64_t{7}, std::int64_t{4}).empty());
    const auto keys = tree->scanKeys(root, 100);
    ASSERT_EQ(keys.size(), 10u);
    EXPECT_TRUE(keys.back() == PropertyValue(std::int64_t{10}));
    EXPECT_EQ(tree->scanKeys(root, 3).size(), 3u);
}

TEST_F(IndexTreeTest, IdListOrderAndBulkMerge) {
    auto tree = makeTree(PropertyType::STRING);
    std::int64_t root = 0;
    for (std::int64_t id : {9, 1, 5, 1})
        root = tree->insert(root, "k", id);
    EXPECT_EQ(tree->find(root, "k"), (std::vector<std::int64_t>{9, 1, 5})) << "insertion order, no duplicate";
    // A bulk insert leaves the merged list sorted and unique: 9, 1, 5 with 7, 3, 7 becomes 1, 3,
    // 5, 7, 9. The order of ids therefore depends on how they were added.
    root = tree->bulkInsert(root, {{"k", 7}, {"k", 3}, {"k", 7}, {"j", 2}});
    EXPECT_EQ(tree->find(root, "k"), (std::vector<std::int64_t>{1, 3, 5, 7, 9}));
    EXPECT_EQ(tree->find(root, "j"), std::vector<std::int64_t>{2});
}

// Many ids under one key (the label-index shape): the chain is written once per
// save, not once per insert, and shrinks back inline.
TEST_F(IndexTreeTest, LongIdListIsWrittenOncePerSave) {
    auto tree = makeTree(PropertyType::STRING, 1);
    std::int64_t root = tree->createRootNode();
    // The save settles the new root leaf first, so a change of totalCount after the loop can come
    // only from the inserts.
    storage_->save();
    const auto pendingBefore = data().getPersistenceManager()->totalCount();
    for (std::int64_t id = 1; id <= 3000; ++id)
        root = tree->insert(root, "Person", id);
    EXPECT_EQ(data().getPersistenceManager()->totalCount(), pendingBefore) << "nothing written per insert";
    EXPECT_TRUE(tree->hasPendingWrites());

    // No writePending comes before the reopen, so the 3000 ids found afterwards show that closing
    // the storage also writes what the tree still held.
    reopen();
    tree = makeTree(PropertyType::STRING, 1);
    const auto ids = tree->find(root, "Person");
    ASSERT_EQ(ids.size(), 3000u);
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), 3000);
    EXPECT_EQ(inspectTree(data(), *tree, root).chains.size(), 1u);

    // Taking out 5 to 3000 leaves four ids, few enough for the node itself, and the chain has to
    // disappear with the long list.
    for (std::int64_t id = 5; id <= 3000; ++id)
        ASSERT_TRUE(tree->remove(root, "Person", id));
    const TreeDump dump = inspectTree(data(), *tree, root);
    EXPECT_TRUE(dump.chains.empty()) << "four ids are stored inline again";
    EXPECT_EQ(tree->find(root, "Person"), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST_F(IndexTreeTest, DropTreeLeavesNoNodeOrChain) {
    auto tree = makeTree(PropertyType::STRING);
    std::int64_t root = 0;
    IndexTreeManager::KeyIdPairs pairs;
    // Up to 44 letters before the number give keys of 1 to 47 bytes, so some fit in a node and
    // others need a chain of their own. The digits at the end keep the keys distinct.
    for (int i = 0; i < 300; ++i)
        pairs.emplace_back(std::string(static_cast<std::size_t>(i % 45), 'a') + std::to_string(i), i % 7 + 1);
    for (int i = 0; i < 40; ++i)
        pairs.emplace_back("shared", i + 1);
    root = tree->bulkInsert(root, pairs);
    const TreeDump dump = inspectTree(data(), *tree, root);
    // Without enough nodes and chains here, the checks after the drop would prove little.
    ASSERT_GT(dump.nodes.size(), 10u);
    ASSERT_GT(dump.chains.size(), 10u);
    tree->dropTree(root);
    // The checks below ask the data manager and not the tree, so the deletions have to reach it
    // first. It answers for a deleted record with an entity of id 0.
    tree->writePending();
    for (std::int64_t id : dump.nodes)
        EXPECT_EQ(data().getIndexEntity(id).id, 0) << "node " << id;
    for (std::int64_t head : dump.chains)
        EXPECT_EQ(data().getBlob(head).id, 0) << "chain " << head;
}

// A thread inside a read-only transaction still writes trees against the live
// state, and its writes survive.
TEST_F(IndexTreeTest, WritesUnderAReadOnlySnapshotUseTheLiveState) {
    auto tree = makeTree(PropertyType::INTEGER);
    std::int64_t root = tree->insert(0, std::int64_t{1}, 1);
    tree->writePending();
    // This snapshot is empty and does not know the root, so an insert that read through it would
    // miss the node written just before.
    storage::tlsReadSnapshot = std::make_shared<storage::CommittedSnapshot>();
    for (std::int64_t k = 2; k <= 50; ++k)
        root = tree->insert(root, k, k);
    // The variable belongs to the thread and would outlast the test, so it is cleared before the
    // content is read back.
    storage::tlsReadSnapshot.reset();
    reopen();
    tree = makeTree(PropertyType::INTEGER);
    EXPECT_EQ(inspectTree(data(), *tree, root).entries.size(), 50u);
}

// Lookups of a read-only thread see its snapshot; a tree (or root) newer than
// the snapshot is read live instead of being reported as damaged.
TEST_F(IndexTreeTest, LookupsFollowTheReadSnapshot) {
    auto tree = makeTree(PropertyType::INTEGER);
    std::int64_t root = tree->insert(0, std::int64_t{1}, 10);
    // The snapshot is built from the persistence manager, so id 10 has to be flushed before it is
    // taken. Id 11 comes later and stays out of it.
    tree->writePending();
    const auto committed = data().getPersistenceManager()->buildCommittedSnapshot();
    root = tree->insert(root, std::int64_t{1}, 11);

    storage::tlsReadSnapshot = committed;
    EXPECT_EQ(tree->find(root, std::int64_t{1}), std::vector<std::int64_t>{10});
    // An empty snapshot lacks the root altogether, so the lookup falls back to the live tree and
    // also sees 11, which was never flushed.
    storage::tlsReadSnapshot = std::make_shared<storage::CommittedSnapshot>();
    EXPECT_EQ(tree->find(root, std::int64_t{1}), (std::vector<std::int64_t>{10, 11}));
    storage::tlsReadSnapshot.reset();
}

// Nodes decoded under a snapshot are kept for that snapshot only, and only
// until a save rewrites stored records (a snapshot reads what it lacks from
// the file).
TEST_F(IndexTreeTest, SnapshotNodesStayWithTheirSnapshotAndTheStoredState) {
    auto tree = makeTree(PropertyType::INTEGER);
    std::int64_t root = tree->insert(0, std::int64_t{1}, 10);
    storage_->save();
    const auto fileView = std::make_shared<storage::CommittedSnapshot>();
    // Sets the snapshot for a single lookup and clears it again, so the inserts and saves in
    // between run without one.
    const auto findUnder = [&](const std::shared_ptr<const storage::CommittedSnapshot> &snapshot) {
        storage::tlsReadSnapshot = snapshot;
        auto ids = tree->find(root, std::int64_t{1});
        storage::tlsReadSnapshot.reset();
        return ids;
    };
    EXPECT_EQ(findUnder(fileView), std::vector<std::int64_t>{10});

    // The same snapshot object is asked again after the save; a node kept from the first lookup
    // would still answer with 10 alone.
    root = tree->insert(root, std::int64_t{1}, 11);
    storage_->save();
    EXPECT_EQ(findUnder(fileView), (std::vector<std::int64_t>{10, 11})) << "decoded before the save";

    // Id 12 is flushed but not saved, so withPending holds it while fileView reads the file and
    // ends at 11. Asking the two in turn would expose a node kept for one and served to the other.
    root = tree->insert(root, std::int64_t{1}, 12);
    tree->writePending();
    const auto withPending = data().getPersistenceManager()->buildCommittedSnapshot();
    EXPECT_EQ(findUnder(fileView), (std::vector<std::int64_t>{10, 11}));
    EXPECT_EQ(findUnder(withPending), (std::vector<std::int64_t>{10, 11, 12})) << "another snapshot's node";
    EXPECT_EQ(findUnder(fileView), (std::vector<std::int64_t>{10, 11}));
}

// Read-only transactions see every commit, no rolled-back write, and the same
// after a reopen.
TEST_F(IndexTreeTest, ReadOnlyTransactionsSeeCommitsButNotRollbacks) {
    auto tree = makeTree(PropertyType::INTEGER);
    std::int64_t root = 0;
    // The returned root is kept after a rollback too. That works here because the rolled-back
    // insert only adds an id to the one existing key, which leaves the root in place.
    const auto write = [&](std::int64_t value, bool commit) {
        auto txn = db_.transactions->beginTransaction();
        root = tree->insert(root, std::int64_t{1}, value);
        commit ? txn.commit() : txn.rollback();
    };
    const auto read = [&] {
        auto txn = db_.transactions->beginReadOnlyTransaction();
        auto ids = tree->find(root, std::int64_t{1});
        txn.commit();
        return ids;
    };
    write(10, true);
    EXPECT_EQ(read(), std::vector<std::int64_t>{10});
    write(11, true);
    EXPECT_EQ(read(), (std::vector<std::int64_t>{10, 11}));
    write(12, false);
    EXPECT_EQ(read(), (std::vector<std::int64_t>{10, 11}));
    reopen();
    tree = makeTree(PropertyType::INTEGER);
    EXPECT_EQ(read(), (std::vector<std::int64_t>{10, 11}));
}

// Damaged trees end in an error, never a loop or a crash.
class DamagedTreeTest : public IndexTreeTest {
protected:
    // Root (internal, level 1) over two leaves holding keys 1..10.
    void build() {
        tree = makeTree(PropertyType::INTEGER);
        root = 0;
        for (std::int64_t k = 1; k <= 10; ++k)
            root = tree->insert(root, k, k);
        // damage edits stored records, so the nodes have to be in the data manager by then.
        tree->writePending();
        const Index top = data().getIndexEntity(root);
        // ids[0] is the left leaf and ids[1] the right one; the tests pick their victim by this
        // position.
        ids = IndexNodeCodec::inlineChildIds(top);
        ASSERT_EQ(ids.size(), 2u);
    }
    // Rewrites a stored node and starts a fresh manager (no cached copy).
    void damage(std::int64_t id, void (*change)(Index &, const std::vector<std::int64_t> &)) {
        Index node = data().getIndexEntity(id);
        // change is a plain function pointer, so the lambdas passed in cannot capture anything and
        // get the leaf ids as an argument.
        change(node, ids);
        data().updateIndexEntity(node);
        trees_.clear();
        tree = makeTree(PropertyType::INTEGER);
    }
    // Only a std::runtime_error whose text contains "Corrupt index" passes. A call that returns
    // normally is reported as a failure, and an exception of another type leaves this helper and
    // fails the test.
    void expectCorrupt(const std::function<void()> &call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find("Corrupt index"), std::string::npos) << e.what();
        }
    }
    std::shared_ptr<IndexTreeManager> tree;
    std::int64_t root = 0;
    std::vector<std::int64_t> ids;
};

TEST_F(DamagedTreeTest, ChildLinkToItself) {
    build();
    damage(root, [](Index &n, const std::vector<std::int64_t> &) {
        // Key 1 is reached through the first link, which now leads back to the root, so an
        // unchecked descent would not end.
        IndexNodeCodec::replaceChildId(n, IndexNodeCodec::inlineChildIds(n)[0], n.id);
    });
    expectCorrupt([&] { tree->find(root, std::int64_t{1}); });
}

TEST_F(DamagedTreeTest, ChildLinkUpward) {
    build();
    // The right leaf claims to be internal and points back at the root.
    damage(ids[1], [](Index &n, const std::vector<std::int64_t> &) {
        // The child now stands at level 1 like its parent. Levels have to fall on the way down,
        // which is what bounds a descent.
        n.nodeKind = 0;
        n.level = 1;
    });
    expectCorrupt([&] { tree->find(root, std::int64_t{9}); });
}

TEST_F(DamagedTreeTest, MissingChild) {
    build();
    // No node has the id 999999. Key 9 belongs to the right leaf, so both the lookup and the
    // insert have to follow this link.
    damage(root, [](Index &n, const std::vector<std::int64_t> &c) { IndexNodeCodec::replaceChildId(n, c[1], 999999); });
    expectCorrupt([&] { tree->find(root, std::int64_t{9}); });
    std::int64_t r = root;
    expectCorrupt([&] { tree->insert(r, std::int64_t{9}, 1); });
}

TEST_F(DamagedTreeTest, LeafChainLoop) {
    build();
    // The right leaf now leads back to the left one. The bound 100 lies beyond the last key and
    // the limit 100 beyond the ten keys, so neither stops the walk before it comes round.
    damage(ids[1], [](Index &n, const std::vector<std::int64_t> &c) { n.nextLeafId = c[0]; });
    expectCorrupt([&] { tree->rangeSearch(root, std::int64_t{1}, std::int64_t{100}); });
    expectCorrupt([&] { tree->scanKeys(root, 100); });
}

TEST_F(DamagedTreeTest, InternalNodeWithoutChildren) {
    build();
    damage(root, [](Index &n, const std::vector<std::int64_t> &) {
        // Counts, length and payload are cleared together, so the node is consistently empty and
        // the missing child is the only thing to object to.
        n.childCount = 0;
        n.keyCount = 0;
        n.dataLength = 0;
        n.payload.fill(0);
    });
    expectCorrupt([&] { tree->find(root, std::int64_t{1}); });
}

TEST_F(DamagedTreeTest, KeyCountBeyondPayload) {
    build();
    // The leaf holds five keys, so reading 200 would run past the stored entries.
    damage(ids[0], [](Index &n, const std::vector<std::int64_t> &) { n.keyCount = 200; });
    expectCorrupt([&] { tree->find(root, std::int64_t{1}); });
}

} // namespace
} // namespace graph::query::indexes::testing
