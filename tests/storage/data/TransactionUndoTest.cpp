#include "GraphFixture.hpp"
#include "RecordingObserver.hpp"

#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/segments/EntityDecoding.hpp"

#include <gmock/gmock.h>

#include <functional>
#include <utility>

namespace graph::storage::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TransactionUndoTest : public GraphTest {
protected:
    void SetUp() override {
        GraphTest::SetUp();
        dm_->getEventDispatcher().registerObserver(observer);
    }

    // Storage and the observers' view both hold exactly these images.
    void expectStoredAndObserved(const RecordingObserver::Images &nodes, const RecordingObserver::Images &edges) {
        EXPECT_EQ(nodeImages(), nodes);
        EXPECT_EQ(edgeImages(), edges);
        EXPECT_EQ(observer->nodes, nodes);
        EXPECT_EQ(observer->edges, edges);
    }

    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
};

TEST_F(TransactionUndoTest, RollbackLeavesStorageAdjacencyAndObserversAsBefore) {
    const std::int64_t a = addNode(1), b = addNode(2), c = addNode(3);
    const std::int64_t ab = addEdge(a, b);
    addEdge(b, c);
    addEdge(c, c);
    addEdge(c, a);
    dm_->addNodeProperties(a, {{"name", PropertyValue("a")}});
    storage_->save();
    const auto nodesBefore = nodeImages();
    const auto edgesBefore = edgeImages();
    ASSERT_EQ(observer->nodes, nodesBefore);
    ASSERT_EQ(observer->edges, edgesBefore);

    begin();
    const std::int64_t d = addNode(4);
    addEdge(d, a);
    addEdge(a, d);
    addEdge(d, d);
    Node node = dm_->getNode(a);
    node.addLabel(9);
    dm_->updateNode(node);
    dm_->addNodeProperties(a, {{"name", PropertyValue("changed")}, {"age", PropertyValue(std::int64_t{3})}});
    Edge edge = dm_->getEdge(ab);
    dm_->deleteEdge(edge);
    Node withEdges = dm_->getNode(c); // its edges, a self-loop among them, go along unlogged
    dm_->deleteNode(withEdges);
    Node added = dm_->getNode(d);
    dm_->deleteNode(added);
    rollback();

    expectStoredAndObserved(nodesBefore, edgesBefore);
    EXPECT_EQ(dm_->getNodeProperties(a), (PropertyMap{{"name", PropertyValue("a")}}));
    expectAdjacencyConsistent();
    reopen();
    EXPECT_EQ(nodeImages(), nodesBefore);
    EXPECT_EQ(edgeImages(), edgesBefore);
}

// A bulk load large enough that its undo records and held image words fill
// several blocks: while pending, every node reads back its properties and
// observers are told them; a rollback then leaves storage and observers as they
// were, and a commit of the same load survives a reopen.
TEST_F(TransactionUndoTest, BulkLoadReadsBackPendingAndRollsBackOrCommitsWhole) {
    const std::int64_t kept = addNode(1);
    dm_->addNodeProperties(kept, {{"name", PropertyValue("kept")}});
    storage_->save();
    const auto nodesBefore = nodeImages();
    const auto edgesBefore = edgeImages();

    constexpr std::size_t kNodes = 8000;
    const auto load = [&] {
        std::vector<Node> nodes(kNodes, Node(0, 2));
        for (std::size_t i = 0; i < kNodes; ++i)
            if (i % 3 != 0) // some nodes without properties
                nodes[i].setProperties({{"i", PropertyValue(static_cast<std::int64_t>(i))}});
        dm_->addNodes(nodes);
        for (std::size_t i = 0; i < kNodes; ++i) {
            EXPECT_TRUE(std::as_const(nodes[i]).getProperties().empty()) << i;
            addEdge(nodes[i].id, i == 0 ? kept : nodes[i - 1].id);
        }
        return nodes;
    };
    const auto expectLoaded = [&](const std::vector<Node> &nodes) {
        for (std::size_t i = 0; i < kNodes; ++i) {
            const PropertyMap expected =
                i % 3 != 0 ? PropertyMap{{"i", PropertyValue(static_cast<std::int64_t>(i))}} : PropertyMap{};
            ASSERT_EQ(dm_->getNodeProperties(nodes[i].id), expected) << i;
        }
    };

    begin();
    const std::vector<Node> rolledBack = load();
    expectLoaded(rolledBack);
    EXPECT_EQ(observer->nodes, nodeImages()) << "observers saw each node as stored";
    EXPECT_EQ(observer->edges, edgeImages());
    rollback();
    expectStoredAndObserved(nodesBefore, edgesBefore);
    EXPECT_EQ(dm_->getNodeProperties(kept), (PropertyMap{{"name", PropertyValue("kept")}}));
    expectAdjacencyConsistent();

    begin();
    const std::vector<Node> committed = load();
    commit();
    reopen();
    expectLoaded(committed);
    EXPECT_EQ(in(kept).size(), 1u);
    expectAdjacencyConsistent();
}

TEST_F(TransactionUndoTest, ObserversHearTheInverseEventsNewestFirst) {
    Node saved(0, 1);
    dm_->addNode(saved);
    storage_->save();
    observer->events.clear();

    begin();
    Node node(0, 2);
    dm_->addNode(node);
    dm_->updateNode(node);
    dm_->deleteNode(saved);
    rollback();
    const std::string id = std::to_string(node.id);
    EXPECT_THAT(observer->events, ElementsAre("node+ " + id, "node~ " + id, "node- " + std::to_string(saved.id),
                                              "node+ " + std::to_string(saved.id), "node~ " + id, "node- " + id));
    EXPECT_TRUE(dm_->getNode(saved.id).active);
    EXPECT_EQ(dm_->getNode(node.id).id, 0);
}

// Thousands of undo records span several storage blocks of the log; the walk
// must still go newest first and hand back each record's own before-image.
TEST_F(TransactionUndoTest, LongTransactionUnwindsEveryUpdateWithItsOwnImage) {
    constexpr std::int64_t kUpdates = 9000;
    begin();
    Node node(0, 1);
    dm_->addNode(node);
    for (std::int64_t step = 1; step <= kUpdates; ++step) {
        node.propertyEntityId = step; // a field nothing else reads: a step marker
        dm_->updateNode(node);
    }
    const UndoLog &undo = dm_->getTransactionContext().undoLog();
    ASSERT_EQ(undo.size(), static_cast<std::size_t>(kUpdates + 1));
    for (std::size_t index : {std::size_t{1}, std::size_t{4096}, std::size_t{4097}, std::size_t{kUpdates}}) {
        std::uint8_t slot[kSlotSize];
        undo[index].beforeImage.copyTo(slot);
        EXPECT_EQ(decodeSlot<Node>(slot).propertyEntityId, static_cast<std::int64_t>(index) - 1) << index;
    }

    std::vector<std::int64_t> unwound;
    struct StepObserver : IEntityObserver {
        explicit StepObserver(std::vector<std::int64_t> &seen) : seen(seen) {}
        void onNodeUpdated(const Node &, const Node &to) override { seen.push_back(to.propertyEntityId); }
        void onNodeDeleted(const Node &) override { seen.push_back(-1); }
        std::vector<std::int64_t> &seen;
    };
    dm_->getEventDispatcher().registerObserver(std::make_shared<StepObserver>(unwound));
    rollback();
    ASSERT_EQ(unwound.size(), static_cast<std::size_t>(kUpdates + 1));
    for (std::int64_t i = 0; i < kUpdates; ++i)
        ASSERT_EQ(unwound[static_cast<std::size_t>(i)], kUpdates - 1 - i) << i;
    EXPECT_EQ(unwound.back(), -1);
    EXPECT_THAT(dm_->getTransactionContext().undoLog(), IsEmpty());
}

TEST_F(TransactionUndoTest, RemoveAfterAnotherChangeInTheSameTransactionTakesEffect) {
    const struct {
        const char *name;
        std::size_t textLength;
    } rows[] = {{"Property record", 10}, {"blob chain", 600}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::int64_t id = addNode();
        dm_->addNodeProperties(
            id, {{"gone", PropertyValue(std::int64_t{1})}, {"kept", PropertyValue(std::string(row.textLength, 'k'))}});
        storage_->save();

        begin();
        // A caller that filled the node's map before changing its labels.
        Node node = dm_->getNode(id);
        node.setProperties(dm_->getNodeProperties(id));
        node.addLabel(7);
        dm_->updateNode(node);
        dm_->removeNodeProperty(id, "gone");
        EXPECT_EQ(dm_->getNodeProperties(id).count("gone"), 0u);
        commit();
        reopen();
        EXPECT_EQ(dm_->getNodeProperties(id).count("gone"), 0u);
        EXPECT_EQ(dm_->getNodeProperties(id).at("kept"), PropertyValue(std::string(row.textLength, 'k')));
    }
}

// Stands in for the write-ahead log: what the context would append.
struct RecordedChange {
    EntityChangeType operation;
    std::int64_t id;
    bool imageActive;
};

class FakeChangeLog : public EntityChangeLog {
public:
    void logEntityChange(std::int64_t, std::uint8_t, EntityChangeType operation, std::int64_t id,
                         const std::vector<std::uint8_t> &image) override {
        ASSERT_EQ(image.size(), kSlotSize);
        changes.push_back({operation, id, decodeSlot<Node>(image.data()).active != 0});
    }
    std::vector<RecordedChange> changes;
};

TEST_F(TransactionUndoTest, UndoAndLogRecordsAreKeptOnlyInsideATransaction) {
    FakeChangeLog log;
    TransactionContext &context = dm_->getTransactionContext();
    context.setChangeLog(&log);
    Node outside;
    dm_->addNode(outside);
    EXPECT_THAT(context.undoLog(), IsEmpty());
    EXPECT_THAT(log.changes, IsEmpty());

    begin();
    Node node;
    dm_->addNode(node);
    dm_->updateNode(node);
    dm_->deleteNode(node);
    ASSERT_EQ(context.undoLog().size(), 3u);
    EXPECT_EQ(context.undoLog()[0].operation, EntityChangeType::ADDED);
    EXPECT_EQ(context.undoLog()[0].entityId, node.id);
    EXPECT_THAT(context.undoLog()[0].beforeImage, IsEmpty());
    EXPECT_EQ(context.undoLog()[1].beforeImage.size(), kSlotSize);
    ASSERT_EQ(log.changes.size(), 3u);
    EXPECT_EQ(log.changes[2].operation, EntityChangeType::DELETED);
    EXPECT_TRUE(log.changes[2].imageActive); // a deletion logs the state before it

    rollback();
    context.setChangeLog(nullptr);
}

// Sets the calling thread's read-only flag for one scope.
struct ReadOnlyFlagScope {
    ReadOnlyFlagScope() { tlsReadOnlyTransaction = true; }
    ~ReadOnlyFlagScope() { tlsReadOnlyTransaction = false; }
};

TEST_F(TransactionUndoTest, NodeAndEdgeWritesAreRefusedInAReadOnlyTransaction) {
    const std::int64_t a = addNode(), b = addNode();
    const std::int64_t ab = addEdge(a, b);
    dm_->addNodeProperties(a, {{"k", PropertyValue(std::int64_t{1})}});
    dm_->addEdgeProperties(ab, {{"k", PropertyValue(std::int64_t{1})}});
    storage_->save();
    const auto nodesBefore = nodeImages();
    const auto edgesBefore = edgeImages();
    observer->events.clear();

    Node node = dm_->getNode(a);
    Edge edge = dm_->getEdge(ab);
    const PropertyMap map{{"k", PropertyValue(std::int64_t{2})}};
    const struct {
        const char *name;
        std::function<void()> write;
    } rows[] = {
        {"addNode",
         [&] {
             Node fresh;
             dm_->addNode(fresh);
         }},
        {"addNodes",
         [&] {
             std::vector<Node> fresh(2);
             dm_->addNodes(fresh);
         }},
        {"updateNode", [&] { dm_->updateNode(node); }},
        {"deleteNode", [&] { dm_->deleteNode(node); }},
        {"addEdge",
         [&] {
             Edge fresh(0, a, b, 0);
             dm_->addEdge(fresh);
         }},
        {"updateEdge", [&] { dm_->updateEdge(edge); }},
        {"deleteEdge", [&] { dm_->deleteEdge(edge); }},
        {"addNodeProperties", [&] { dm_->addNodeProperties(a, map); }},
        {"addEdgeProperties", [&] { dm_->addEdgeProperties(ab, map); }},
        {"removeNodeProperty", [&] { dm_->removeNodeProperty(a, "k"); }},
        {"removeEdgeProperty", [&] { dm_->removeEdgeProperty(ab, "k"); }},
    };
    {
        ReadOnlyFlagScope readOnly;
        for (const auto &row : rows)
            EXPECT_THAT(row.write, ::testing::ThrowsMessage<std::runtime_error>(
                                       "Cannot perform write operation in read-only transaction"))
                << row.name;
        // The engine's own records are not node or edge writes.
        Blob blob(0, "x");
        dm_->addBlob(blob);
        Index index(0, Index::kLeaf, 1);
        dm_->addIndexEntity(index);
        EXPECT_NE(blob.id, 0);
        EXPECT_NE(index.id, 0);
    }
    EXPECT_EQ(nodeImages(), nodesBefore);
    EXPECT_EQ(edgeImages(), edgesBefore);
    EXPECT_EQ(dm_->getNodeProperties(a).at("k"), PropertyValue(std::int64_t{1}));
    EXPECT_THAT(observer->events, IsEmpty());
}

// Which link updates of an edge addition keep an undo record: those of nodes
// and edges the transaction did not add (saved ones, a node left pending by a
// write outside any transaction, one left pending by an earlier transaction
// whose save failed), never those of its own additions.
TEST_F(TransactionUndoTest, LinkUpdatesOfTheTransactionsOwnAdditionsGetNoUndoRecord) {
    const std::int64_t saved = addNode(1);
    const std::int64_t savedEdge = addEdge(saved, saved);
    storage_->save();
    // The data layer's half of the protocol by hand: the transaction manager's
    // begin saves whatever is pending, and these nodes must stay pending.
    auto beginByHand = [&](std::int64_t id) {
        dm_->getTransactionContext().begin(id);
        dm_->getPersistenceManager()->setInTransaction(true);
    };
    auto endByHand = [&] {
        dm_->getTransactionContext().clear();
        dm_->getPersistenceManager()->setInTransaction(false);
    };
    const std::int64_t unsaved = addNode(2); // pending ADDED, from no transaction
    beginByHand(1);
    const std::int64_t leftover = addNode(4);
    // Committed, but its save failed: the context ends, the addition stays pending.
    endByHand();

    beginByHand(2);
    const std::int64_t fresh = addNode(3);
    const std::int64_t first = addEdge(fresh, fresh);
    addEdge(fresh, fresh); // rewrites the head links of fresh and first
    addEdge(saved, unsaved);
    addEdge(leftover, fresh);
    const UndoLog &undo = dm_->getTransactionContext().undoLog();
    std::vector<std::string> updated;
    for (std::size_t i = 0; i < undo.size(); ++i)
        if (undo[i].operation == EntityChangeType::UPDATED)
            updated.push_back((undo[i].entityType == 0 ? "node " : "edge ") + std::to_string(undo[i].entityId));
    EXPECT_THAT(updated,
                ::testing::UnorderedElementsAre("node " + std::to_string(saved), "edge " + std::to_string(savedEdge),
                                                "node " + std::to_string(unsaved), "node " + std::to_string(leftover)));
    EXPECT_NE(first, 0);
    dm_->rollbackActiveTransaction();
    endByHand();
}

// A transaction that adds nodes (one on the identifier of a deleted node) and
// links them among themselves and to saved nodes: the rollback leaves both ends
// of every list, the observers and the file as they were.
TEST_F(TransactionUndoTest, RollbackOfLinkedAdditionsRestoresBothEnds) {
    const std::int64_t a = addNode(1), b = addNode(2);
    addEdge(a, b);
    addEdge(b, a);
    const std::int64_t doomed = addNode(3);
    storage_->save();
    Node gone = dm_->getNode(doomed);
    dm_->deleteNode(gone);
    storage_->save(); // the deletion is saved, so its identifier is free again
    const auto nodesBefore = nodeImages();
    const auto edgesBefore = edgeImages();
    const auto outA = out(a), inA = in(a), outB = out(b), inB = in(b);

    begin();
    const std::int64_t n1 = addNode(4), n2 = addNode(5);
    EXPECT_TRUE(n1 == doomed || n2 == doomed);
    for (const auto &[from, to] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {n1, n2}, {n2, n1}, {n1, n1}, {a, n1}, {n2, b}, {a, b}, {b, a}, {n2, n2}, {n1, a}})
        addEdge(from, to);
    expectAdjacencyConsistent();
    rollback();

    expectStoredAndObserved(nodesBefore, edgesBefore);
    EXPECT_EQ(out(a), outA);
    EXPECT_EQ(in(a), inA);
    EXPECT_EQ(out(b), outB);
    EXPECT_EQ(in(b), inB);
    EXPECT_EQ(dm_->getNode(n1).id, 0);
    EXPECT_EQ(dm_->getNode(n2).id, 0);
    expectAdjacencyConsistent();
    reopen();
    EXPECT_EQ(nodeImages(), nodesBefore);
    EXPECT_EQ(edgeImages(), edgesBefore);
    expectAdjacencyConsistent();
}

} // namespace
} // namespace graph::storage::testing
