/*
 * Checks the linked edge lists that hang off each node, in one pass for outgoing and one for
 * incoming links. Nodes and edges are read up front, then each list is followed from its head and
 * the ids met are compared with the edges read. An ASSERT failure leaves the function at once,
 * while EXPECT failures let the walk go on.
 */
#include "support/AdjacencyCheck.hpp"

#include "storage/data/DataManager.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace graph::testing {

void expectAdjacencyConsistent(storage::DataManager &data) {
    constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::max();
    constexpr std::uint64_t kNoLimit = 1u << 24;
    struct List {
        const char *name;
        std::int64_t Node::*head;
        std::int64_t Edge::*owner;
        std::int64_t Edge::*next;
        std::int64_t Edge::*prev;
    };
    // Member pointers let one loop serve both directions.
    const List lists[] = {
        {"outgoing", &Node::firstOutEdgeId, &Edge::sourceNodeId, &Edge::nextOutEdgeId, &Edge::prevOutEdgeId},
        {"incoming", &Node::firstInEdgeId, &Edge::targetNodeId, &Edge::nextInEdgeId, &Edge::prevInEdgeId},
    };
    const std::vector<Edge> edges = data.getEdgesInRange(1, kAll, kNoLimit);
    const std::vector<Node> nodes = data.getNodesInRange(1, kAll, kNoLimit);
    for (const List &list : lists) {
        std::multiset<std::int64_t> listed;
        for (const Node &node : nodes) {
            // Id 0 means no edge: it ends a list and is the back link expected of a first edge.
            std::int64_t previous = 0;
            for (std::int64_t id = node.*list.head; id != 0;) {
                const Edge edge = data.getEdge(id);
                ASSERT_EQ(edge.id, id) << list.name << " list of node " << node.id << " links a missing edge";
                EXPECT_EQ(edge.*list.owner, node.id) << list.name << " edge " << id;
                EXPECT_EQ(edge.*list.prev, previous) << list.name << " back link of edge " << id;
                listed.insert(id);
                // With 3 edges, a fourth insertion proves that some edge was met twice, so a cycle
                // cannot hang the walk.
                ASSERT_LE(listed.size(), edges.size()) << list.name << " list of node " << node.id << " loops";
                previous = id;
                id = edge.*list.next;
            }
        }
        for (const Edge &edge : edges)
            EXPECT_EQ(listed.count(edge.id), 1u) << "edge " << edge.id << " in " << list.name << " lists";
        EXPECT_EQ(listed.size(), edges.size()) << list.name;
    }
}

} // namespace graph::testing
