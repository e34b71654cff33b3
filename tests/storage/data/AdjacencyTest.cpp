#include "GraphFixture.hpp"

#include "storage/data/RelationshipTraversal.hpp"

#include <gmock/gmock.h>

#include <filesystem>

namespace graph::storage::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::ThrowsMessage;

// a has two parallel edges to b, an edge back from b, two self-loops and an
// edge from c: every kind of list neighbour a self-loop can have.
class AdjacencyTest : public GraphTest {
protected:
    void build() {
        a = addNode();
        b = addNode();
        c = addNode();
        ab1 = addEdge(a, b);
        ab2 = addEdge(a, b);
        ba = addEdge(b, a);
        loop1 = addEdge(a, a);
        loop2 = addEdge(a, a);
        ca = addEdge(c, a);
    }

    std::int64_t a = 0, b = 0, c = 0, ab1 = 0, ab2 = 0, ba = 0, loop1 = 0, loop2 = 0, ca = 0;
};

TEST_F(AdjacencyTest, ListsAgreeAtBothEndsThroughAddsDeletesAndReopen) {
    build();
    EXPECT_THAT(out(a), ElementsAre(loop2, loop1, ab2, ab1)); // newest first
    EXPECT_THAT(in(a), ElementsAre(ca, loop2, loop1, ba));
    EXPECT_THAT(in(b), ElementsAre(ab2, ab1));
    expectAdjacencyConsistent();

    reopen();
    EXPECT_THAT(out(a), ElementsAre(loop2, loop1, ab2, ab1));
    EXPECT_THAT(in(a), ElementsAre(ca, loop2, loop1, ba));

    // Middle of both of a's lists, a parallel edge, then a list head.
    for (std::int64_t id : {loop1, ab1, ca}) {
        Edge edge = dm_->getEdge(id);
        dm_->deleteEdge(edge);
        expectAdjacencyConsistent();
    }
    EXPECT_THAT(out(a), ElementsAre(loop2, ab2));
    EXPECT_THAT(in(a), ElementsAre(loop2, ba));
    EXPECT_THAT(out(c), IsEmpty());

    reopen();
    EXPECT_THAT(out(a), ElementsAre(loop2, ab2));
    EXPECT_THAT(in(a), ElementsAre(loop2, ba));
    expectAdjacencyConsistent();

    // Deleting a node takes its remaining edges along, the self-loop listed twice included.
    Node node = dm_->getNode(a);
    dm_->deleteNode(node);
    EXPECT_THAT(out(b), IsEmpty());
    EXPECT_THAT(in(b), IsEmpty());
    EXPECT_EQ(dm_->getEdge(loop2).id, 0);
    expectAdjacencyConsistent();
    reopen();
    EXPECT_EQ(dm_->getNode(a).id, 0);
    EXPECT_THAT(dm_->getEdgesInRange(1, 1000, 100), IsEmpty());
    expectAdjacencyConsistent();
}

TEST_F(AdjacencyTest, DirectionIsMatchedExactly) {
    build();
    const struct {
        const char *direction;
        std::size_t edgesOfA;
    } rows[] = {{"out", 4}, {"in", 4}, {"both", 8}, {"OUT", 8}, {"In", 8}, {"", 8}};
    for (const auto &row : rows)
        EXPECT_EQ(dm_->getEdgesForNode(a, row.direction).size(), row.edgesOfA) << '"' << row.direction << '"';
    EXPECT_THAT(dm_->getEdgesForNode(0, "both"), IsEmpty());
    EXPECT_THAT(dm_->getEdgesForNode(999, "both"), IsEmpty());
}

// Several lists walked side by side give what one walk per node gives, from
// pending changes and from stored pages alike.
TEST_F(AdjacencyTest, ListsOfSeveralNodesMatchOneWalkPerNode) {
    build();
    const std::vector<std::int64_t> nodes{a, b, c, 999, a, 0};
    for (const bool stored : {false, true}) {
        if (stored)
            reopen();
        for (const char *direction : {"out", "in", "both"}) {
            const std::vector<std::vector<Edge>> lists = dm_->getEdgesForNodes(nodes, direction);
            ASSERT_EQ(lists.size(), nodes.size());
            for (std::size_t i = 0; i < nodes.size(); ++i)
                EXPECT_EQ(idsOf(lists[i]), idsOf(dm_->getEdgesForNode(nodes[i], direction)))
                    << direction << " node " << nodes[i] << (stored ? " stored" : " pending");
        }
    }
    Edge tail = dm_->getEdge(ab1);
    tail.nextOutEdgeId = ab2; // a's list now loops: loop2 -> loop1 -> ab2 -> ab1 -> ab2
    dm_->updateEdge(tail);
    EXPECT_THAT(
        [&] {
            dm_->getEdgesForNodes({b, a, c}, "out");
        },
        ThrowsMessage<std::runtime_error>("Cycle detected in outgoing edges linked-list for node " +
                                          std::to_string(a)));
}

// A slot found ahead of its read must not serve a read after a save rewrote
// the segment: the read then goes to the current bytes.
TEST_F(AdjacencyTest, ASlotHintFromBeforeASaveIsNotUsedAfterIt) {
    build();
    reopen();
    ASSERT_EQ(dm_->getEdge(ab1).propertyEntityId, 0); // caches the page
    const SlotHint hint = dm_->prefetchSlot<Edge>(ab1);
    ASSERT_NE(hint.page, nullptr);
    dm_->addEdgeProperties(ab1, {{"w", PropertyValue(std::int64_t{1})}});
    storage_->save();
    const Edge read = dm_->getEdge(ab1, hint);
    EXPECT_NE(read.propertyEntityId, 0);
    EXPECT_EQ(read.propertyEntityId, dm_->getEdge(ab1).propertyEntityId);
}

TEST_F(AdjacencyTest, ACycleInAListFailsInsteadOfLooping) {
    build();
    Edge tail = dm_->getEdge(ab1);
    tail.nextOutEdgeId = loop1; // loop1 -> ab2 -> ab1 -> loop1
    dm_->updateEdge(tail);
    EXPECT_THAT([&] { dm_->getEdgesForNode(a, "out"); },
                ThrowsMessage<std::runtime_error>("Cycle detected in outgoing edges linked-list for node " +
                                                  std::to_string(a)));
    EXPECT_THAT(in(a), ElementsAre(ca, loop2, loop1, ba));
}

TEST_F(AdjacencyTest, ALinkIntoAnotherNodesListIsNotFollowedNorRewritten) {
    build();
    Edge bc = dm_->getEdge(addEdge(b, c));
    Edge tail = dm_->getEdge(ab1);
    tail.nextOutEdgeId = bc.id; // a's outgoing list now runs into b's
    dm_->updateEdge(tail);
    const auto bOut = out(b);

    EXPECT_THAT([&] { out(a); }, ThrowsMessage<std::runtime_error>(HasSubstr("Corrupt outgoing edges linked-list")));
    // Unlinking tail would rewrite bc's back link to a's list: refused.
    EXPECT_THROW(dm_->deleteEdge(tail), std::runtime_error);
    EXPECT_EQ(out(b), bOut);
    EXPECT_EQ(dm_->getEdge(bc.id).prevOutEdgeId, bc.prevOutEdgeId);
    EXPECT_EQ(dm_->getEdge(ab2).nextOutEdgeId, ab1); // nothing rewritten before the refusal
    EXPECT_TRUE(dm_->getEdge(ab1).active);
}

// An edge at a node that is not there would sit in no list of that end, and
// the node's id, once reused, would take it for its own.
TEST_F(AdjacencyTest, AnEdgeAtAMissingNodeIsRefusedBeforeAnythingIsWritten) {
    build();
    Node gone = dm_->getNode(addNode());
    dm_->deleteNode(gone);
    const auto nodes = nodeImages();
    const auto edges = edgeImages();
    const struct {
        std::int64_t source, target;
        const char *message;
    } rows[] = {{a, gone.id, "its end node "}, {gone.id, a, "its start node "}, {gone.id, gone.id, "its start node "}};
    for (const auto &row : rows)
        EXPECT_THAT([&] { addEdge(row.source, row.target); },
                    ThrowsMessage<std::runtime_error>(HasSubstr(row.message + std::to_string(gone.id) +
                                                                " does not exist")))
            << row.source << " -> " << row.target;
    EXPECT_THAT([&] { addEdge(b, 999); }, ThrowsMessage<std::runtime_error>(HasSubstr("its end node 999 does not exist")));
    EXPECT_EQ(nodeImages(), nodes);
    EXPECT_EQ(edgeImages(), edges);
    expectAdjacencyConsistent();
}

// Files written before that refusal may hold an edge left at a deleted node,
// listed at its live end only. Compaction must not give that end to the node
// that takes the freed id (a node moving into it would see a loop): it fails
// the save, and the graph stays as it was.
TEST_F(AdjacencyTest, CompactionRefusesToMoveADanglingEndOntoAnotherNode) {
    const struct {
        const char *name;
        bool goneFirst; // the deleted node's slot lies below a live node, which moves into it
    } rows[] = {{"a node moves into the missing end's id", true}, {"the edge itself moves", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        close();
        std::filesystem::remove(db_.path());
        open();
        const std::int64_t first = addNode();
        const std::int64_t live = addNode();
        const std::int64_t other = addNode();
        const std::int64_t gone = row.goneFirst ? first : addNode();
        const std::int64_t start = row.goneFirst ? live : first;
        const std::int64_t end = row.goneFirst ? other : live;
        // A deleted edge below the dangling one lets the edge move; slots
        // free up only for entities once saved.
        Edge hole = dm_->getEdge(addEdge(start, end));
        Edge dangling = dm_->getEdge(addEdge(start, end));
        storage_->save();
        dm_->deleteEdge(hole);
        Node goneNode = dm_->getNode(gone);
        dm_->deleteNode(goneNode);
        // As an older build left it: named by the edge, listed at the start only.
        dangling = dm_->getEdge(dangling.id);
        dangling.targetNodeId = gone;
        dangling.prevInEdgeId = dangling.nextInEdgeId = 0;
        dm_->updateEdge(dangling);
        Node endNode = dm_->getNode(end);
        endNode.firstInEdgeId = 0;
        dm_->relinkNode(endNode);
        storage_->save();
        const auto nodes = nodeImages();
        const auto edges = edgeImages();

        storage_->setCompactionEnabled(true);
        EXPECT_THAT([&] { storage_->checkedFlush(); },
                    ThrowsMessage<std::runtime_error>(HasSubstr("names node " + std::to_string(gone) +
                                                                ", which does not exist")));
        storage_->setCompactionEnabled(false);
        EXPECT_EQ(nodeImages(), nodes);
        EXPECT_EQ(edgeImages(), edges);
        const Edge after = dm_->getEdge(dangling.id);
        EXPECT_EQ(after.sourceNodeId, start);
        EXPECT_EQ(after.targetNodeId, gone);
        reopen();
        EXPECT_EQ(nodeImages(), nodes);
        EXPECT_EQ(edgeImages(), edges);
    }
}

TEST_F(AdjacencyTest, WithTheDataManagerGoneWalksAreEmptyAndLinkingDoesNothing) {
    build();
    traversal::RelationshipTraversal orphan{std::weak_ptr<DataManager>()};
    Edge edge = dm_->getEdge(ab1);
    const Edge before = edge;
    orphan.linkEdge(edge, [] {});
    orphan.unlinkEdge(edge);
    EXPECT_THAT(orphan.getAllEdges(a), IsEmpty());
    EXPECT_EQ(edge.nextOutEdgeId, before.nextOutEdgeId);
}

} // namespace
} // namespace graph::storage::testing
