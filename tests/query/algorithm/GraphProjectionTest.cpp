/*
 * Checks how a GraphProjection is built from stored nodes and edges, and how
 * GraphProjectionManager keeps projections by name. The build tests share one small graph and look
 * at which nodes and edges a label, a type and a weight property select. Nodes are found by
 * identifier but their edge lists by position, so the tests translate with positionOf and nodeId
 * on the way in and out.
 */
#include "ProjectionFixture.hpp"

#include "query/algorithm/GraphProjectionManager.hpp"

#include <sstream>

namespace graph::query::testing {
namespace {

using algorithm::GraphProjection;

// a:A, b:A:B (B in the second label slot), c:B, d unlabelled, plus a deleted
// node and a deleted edge that must not show.
class ProjectionBuildTest : public ProjectionFixture {
protected:
    void SetUp() override {
        ProjectionFixture::SetUp();
        a = node("a", {"A"});
        b = node("b", {"A", "B"});
        c = node("c", {"B"});
        d = node("d");
        const int64_t gone = node("gone", {"A"});
        // Five edges stay live: a->b twice, b->c, a->a and b->d. Their weights cover an integer, a
        // fraction, a string, a missing property and a negative number.
        edge(a, b, "KNOWS", {{"w", PropertyValue(int64_t{3})}});
        edge(b, c, "KNOWS", {{"w", PropertyValue(0.5)}});
        edge(a, b, "KNOWS", {{"w", PropertyValue(std::string("heavy"))}});
        edge(a, a, "LIKES");
        edge(b, d, "KNOWS", {{"w", PropertyValue(-2.0)}});
        // Both ends of this edge stay live, so it would raise the count from 5 to 6 if deleted
        // edges showed.
        Edge dropped = data()->getEdge(edge(a, c, "KNOWS"));
        data()->deleteEdge(dropped);
        Node removed = data()->getNode(gone);
        data()->deleteNode(removed);
    }

    // "target:weight" for each entry of a node's list, sorted (the list
    // keeps the store's edge order).
    std::vector<std::string> entries(const GraphProjection &projection, int64_t id, bool out) {
        std::vector<std::string> text;
        // The identifier must belong to the projection; for others positionOf gives kNoPosition,
        // which is no valid index.
        const uint32_t p = projection.positionOf(id);
        for (const auto &entry : out ? projection.outgoing(p) : projection.incoming(p)) {
            std::ostringstream item;
            item << names_[projection.nodeId(entry.node)] << ":" << entry.weight;
            text.push_back(item.str());
        }
        // The order is that of text and not of weight, so expected lists must be written that way,
        // for example "a:1" before "b:1" before "b:3".
        std::sort(text.begin(), text.end());
        return text;
    }

    int64_t a = 0, b = 0, c = 0, d = 0;
};

TEST_F(ProjectionBuildTest, SelectsNodesByAnyLabelAndEdgesByTypeBetweenThem) {
    struct Case {
        const char *name;
        std::string label;
        std::string type;
        std::set<std::string> nodes;
        int64_t edges;
    };
    // An edge is kept only if both its ends are selected. Label A keeps a->b twice and a->a, which
    // makes 3, and drops b->c and b->d; label B keeps b->c alone. A type filters edges only, so
    // all four nodes remain even where no edge matches.
    const std::vector<Case> cases = {
        {"every node and type", "", "", {"a", "b", "c", "d"}, 5},
        {"label in the first slot", "A", "", {"a", "b"}, 3},
        {"label in the second slot", "B", "", {"b", "c"}, 1},
        {"label without a token", "Nope", "", {}, 0},
        {"one type", "", "LIKES", {"a", "b", "c", "d"}, 1},
        {"type without a token", "", "NOPE", {"a", "b", "c", "d"}, 0},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        const GraphProjection projection = project(tc.label, tc.type);
        EXPECT_EQ(nameSet(projection.nodeIds()), tc.nodes);
        EXPECT_EQ(projection.edgeCount(), tc.edges);
        // The set comparison above hides the order, so rising identifiers are checked on their
        // own.
        EXPECT_TRUE(std::is_sorted(projection.nodeIds().begin(), projection.nodeIds().end()));
    }
}

TEST_F(ProjectionBuildTest, ListsParallelEdgesSelfLoopsAndWeightsInBothDirections) {
    const GraphProjection weighted = project("", "", "w");
    EXPECT_TRUE(weighted.weighted());
    // Integer 3 weighs 3, a string weighs 1, no property weighs 1.
    EXPECT_EQ(entries(weighted, a, true), (std::vector<std::string>{"a:1", "b:1", "b:3"}));
    // The self-loop stands in both the outgoing and the incoming list of a.
    EXPECT_EQ(entries(weighted, a, false), (std::vector<std::string>{"a:1"}));
    EXPECT_EQ(entries(weighted, b, false), (std::vector<std::string>{"a:1", "a:3"}));
    EXPECT_EQ(entries(weighted, b, true), (std::vector<std::string>{"c:0.5", "d:-2"}));
    EXPECT_TRUE(entries(weighted, d, true).empty());
    // Building accepts negative weights and reports the smallest; refusing them is left to the
    // algorithm that cannot handle them.
    EXPECT_EQ(weighted.minWeight(), -2.0);

    const GraphProjection plain = project();
    EXPECT_FALSE(plain.weighted());
    // Without a weight property the stored 3 is ignored and each edge weighs 1, but parallel edges
    // remain separate entries.
    EXPECT_EQ(entries(plain, a, true), (std::vector<std::string>{"a:1", "b:1", "b:1"}));
    EXPECT_EQ(plain.positionOf(424242), GraphProjection::kNoPosition);
    EXPECT_FALSE(plain.containsNode(0));
}

TEST_F(ProjectionFixture, EmptyDatabaseProjectsNothing) {
    const GraphProjection projection = project("", "", "w");
    EXPECT_EQ(projection.nodeCount(), 0u);
    EXPECT_EQ(projection.edgeCount(), 0);
}

TEST(GraphProjectionManagerTest, StoresLooksUpAndDropsByExactName) {
    algorithm::GraphProjectionManager manager;
    auto first = std::make_shared<const GraphProjection>();
    manager.storeProjection("g", first);
    try {
        manager.storeProjection("g", std::make_shared<const GraphProjection>());
        FAIL() << "a taken name was stored again";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Graph projection 'g' already exists");
    }
    // Compares pointers: the refused store must have left the first projection in place.
    EXPECT_EQ(manager.getProjection("g"), first);
    try {
        manager.getProjection("G");
        FAIL() << "names are case-sensitive";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Graph projection 'G' not found");
    }
    // A holder keeps a dropped projection alive.
    const auto held = manager.getProjection("g");
    EXPECT_TRUE(manager.dropProjection("g"));
    EXPECT_FALSE(manager.dropProjection("g"));
    // A count of 3 would mean that the manager still held its share after the drop.
    EXPECT_EQ(held.use_count(), 2); // held and first, none in the manager
}

} // namespace
} // namespace graph::query::testing
