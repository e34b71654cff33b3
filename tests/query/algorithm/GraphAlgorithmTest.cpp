/*
 * Checks the graph algorithms against small graphs whose results can be worked out by hand. A test
 * stores nodes and edges through the fixture, takes a projection once they are in place, runs an
 * algorithm on it and turns the identifiers in the result back into names through names_.
 * Breadth-first search and the neighbour lookup take no projection and are called with node
 * identifiers alone. Beyond the values, the tests pin down row order, the results for unknown or
 * equal endpoints, the refusal of negative weights, and that an expired QueryGuard ends a long
 * run.
 */
#include "ProjectionFixture.hpp"

#include "query/QueryExceptions.hpp"
#include "query/QueryGuard.hpp"

#include <chrono>
#include <cmath>
#include <numeric>
#include <thread>

namespace graph::query::testing {
namespace {

using algorithm::GraphProjection;
using algorithm::NodeScore;

// The start value must be 0.0 and not 0: accumulate keeps its total in the type of that argument,
// and an int would cut off the fraction after every addition.
double sumOf(const std::vector<NodeScore> &scores) {
    return std::accumulate(scores.begin(), scores.end(), 0.0,
                           [](double total, const NodeScore &score) { return total + score.score; });
}

TEST_F(ProjectionFixture, EveryAlgorithmOnAnEmptyProjectionGivesNothing) {
    const GraphProjection empty = project("Nobody");
    auto run = algorithms();
    EXPECT_TRUE(run.connectedComponents(empty).empty());
    EXPECT_TRUE(run.pageRank(empty, 20, 0.85, 1e-6).empty());
    EXPECT_TRUE(run.betweennessCentrality(empty, 0).empty());
    EXPECT_TRUE(run.closenessCentrality(empty).empty());
    // Equal ends do not make a path when the node is not in the projection.
    EXPECT_TRUE(run.dijkstra(empty, 1, 1).nodes.empty());
}

TEST_F(ProjectionFixture, ComponentsAreNamedByTheirSmallestIdentifier) {
    const auto ids = nodes(6); // a..f
    edge(ids[1], ids[0], "R"); // b-a
    edge(ids[3], ids[2], "R"); // d-c, joined to a by c->b below
    edge(ids[2], ids[1], "R");
    edge(ids[5], ids[4], "R"); // f-e
    // Edge direction plays no part here: a has no outgoing edge, yet b, c and d all belong to its
    // component. The edges are stored out of order, so the name a must travel along the chain to
    // d.
    const auto components = algorithms().connectedComponents(project());
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto &entry : components)
        got.emplace_back(names_[entry.nodeId], names_[entry.componentId]);
    const std::vector<std::pair<std::string, std::string>> expected = {{"a", "a"}, {"b", "a"}, {"c", "a"},
                                                                       {"d", "a"}, {"e", "e"}, {"f", "e"}};
    EXPECT_EQ(got, expected);
}

TEST_F(ProjectionFixture, PageRankScoresSumToOne) {
    struct Case {
        const char *name;
        size_t nodes;
        std::vector<std::pair<int, int>> edges;
        int32_t iterations;
        std::map<std::string, double> expected; // empty: only the sum is checked
    };
    // With no iterations each node keeps its starting rank of 1/n: 1/3 for three nodes, 1/2 for
    // two. A negative count acts like zero; a single real iteration over a->b would already have
    // moved the ranks away from 0.5 each.
    const std::vector<Case> cases = {
        {"single node keeps its dangling rank", 1, {}, 20, {{"a", 1.0}}},
        {"two-cycle", 2, {{0, 1}, {1, 0}}, 20, {{"a", 0.5}, {"b", 0.5}}},
        {"no iterations", 3, {{0, 1}}, 0, {{"a", 1.0 / 3}, {"b", 1.0 / 3}, {"c", 1.0 / 3}}},
        {"negative iterations", 2, {{0, 1}}, -5, {{"a", 0.5}, {"b", 0.5}}},
        // b and c dangle: their rank is spread over every node.
        {"dangling nodes", 3, {{0, 1}, {0, 2}}, 50, {}},
        {"self-loop and parallel edges", 3, {{0, 0}, {0, 1}, {0, 1}, {1, 2}, {2, 0}}, 50, {}},
    };
    // Each case is its own labelled island of one database.
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &tc = cases[i];
        SCOPED_TRACE(tc.name);
        const std::string label = "Case" + std::to_string(i);
        // Nodes of earlier cases stay in the database, so the label is what keeps them out of this
        // case's projection and its 1/n.
        const auto ids = nodes(tc.nodes, label);
        for (const auto &[from, to] : tc.edges)
            edge(ids[from], ids[to], "R");
        const auto scores = algorithms().pageRank(project(label), tc.iterations, 0.85, 1e-9);
        EXPECT_NEAR(sumOf(scores), 1.0, 1e-9);
        for (const auto &[name, score] : tc.expected)
            EXPECT_NEAR(scoreMap(scores)[name], score, 1e-9) << name;
        // The comparison asks for falling scores and lets equal neighbours pass.
        EXPECT_TRUE(std::is_sorted(scores.begin(), scores.end(),
                                   [](const NodeScore &x, const NodeScore &y) { return x.score > y.score; }));
    }
}

TEST_F(ProjectionFixture, PageRankFavoursTheNodeEveryoneLinksTo) {
    const auto ids = nodes(4);
    for (const int from : {1, 2, 3})
        edge(ids[from], ids[0], "R");
    const auto scores = algorithms().pageRank(project(), 20, 0.85, 1e-6);
    ASSERT_EQ(scores.size(), 4u);
    EXPECT_EQ(names_[scores.front().nodeId], "a");
}

TEST_F(ProjectionFixture, CentralityOnAPath) {
    const auto ids = nodes(3);
    edge(ids[0], ids[1], "R");
    edge(ids[1], ids[2], "R");
    const GraphProjection path = project();
    auto run = algorithms();
    // Zero, a negative number, the exact node count and a number above it must all give the exact
    // result, with no scaling for a sample.
    for (const int32_t sampling : {0, -1, 3, 100}) {
        SCOPED_TRACE(sampling);
        const auto between = scoreMap(run.betweennessCentrality(path, sampling));
        // b lies on the only shortest path between a and c. The pair counts once and not once per
        // direction, hence 1 and not 2.
        EXPECT_DOUBLE_EQ(between.at("b"), 1.0);
        EXPECT_DOUBLE_EQ(between.at("a"), 0.0);
        EXPECT_DOUBLE_EQ(between.at("c"), 0.0);
    }
    const auto closeness = run.closenessCentrality(path);
    EXPECT_EQ(names_[closeness.front().nodeId], "b");
    // Closeness is the number of other nodes divided by the sum of the distances to them: 2 / (1 +
    // 1) = 1 for b, and 2 / (1 + 2) for a and c. c has no outgoing edge, so its score also shows
    // that edges are walked both ways.
    EXPECT_DOUBLE_EQ(scoreMap(closeness).at("b"), 1.0);
    EXPECT_DOUBLE_EQ(scoreMap(closeness).at("a"), 2.0 / 3);
    EXPECT_DOUBLE_EQ(scoreMap(closeness).at("c"), 2.0 / 3);
}

TEST_F(ProjectionFixture, BetweennessCountsEveryShortestPathAndSamplesScale) {
    // a-b-d and a-c-d: two shortest paths from a to d, each middle carries half.
    const auto ids = nodes(5);
    edge(ids[0], ids[1], "R");
    edge(ids[0], ids[2], "R");
    edge(ids[1], ids[3], "R");
    edge(ids[2], ids[3], "R");
    const GraphProjection diamond = project();
    // Read without direction, the diamond has two pairs with two shortest paths each: b and c
    // share the pair a-d, while a and d share the pair b-c. That gives all four the same 0.5.
    const auto exact = scoreMap(algorithms().betweennessCentrality(diamond, 0));
    for (const char *middle : {"a", "b", "c", "d"})
        EXPECT_DOUBLE_EQ(exact.at(middle), 0.5) << middle;
    EXPECT_DOUBLE_EQ(exact.at("e"), 0.0);
    // One sampled source of five: every score is a multiple of 0.5 * 5 of a
    // single source's dependency, and the run is repeatable.
    const auto once = algorithms().betweennessCentrality(diamond, 1);
    // The second run must choose the same source, so scores are compared exactly and not within a
    // tolerance.
    const auto again = algorithms().betweennessCentrality(diamond, 1);
    ASSERT_EQ(once.size(), 5u);
    for (size_t i = 0; i < once.size(); ++i) {
        EXPECT_EQ(once[i].nodeId, again[i].nodeId);
        EXPECT_EQ(once[i].score, again[i].score);
        // 2.5 is the scale 5 / 1 for one source of five, times the 0.5 that counts each pair once.
        // With a as the source, b carries half of the paths to d: its score is 0.5 * 2.5 = 1.25,
        // which gives 0.5 units here and the whole number 1 when doubled.
        const double units = once[i].score / 2.5;
        EXPECT_NEAR(units * 2, std::round(units * 2), 1e-12);
    }
}

TEST_F(ProjectionFixture, RowsComeByComponentOrByScoreThenIdentifier) {
    // Components interleaved by identifier: a-d, b-e, c-f, and g alone.
    const auto ids = nodes(7);
    // The edges point both towards and away from the smaller identifier, so the direction cannot
    // decide which node names the component.
    edge(ids[3], ids[0], "R");
    edge(ids[1], ids[4], "R");
    edge(ids[5], ids[2], "R");
    const GraphProjection pairs = project();
    std::vector<std::string> got;
    for (const auto &row : algorithms().connectedComponents(pairs))
        got.push_back(names_[row.nodeId] + names_[row.componentId]);
    // In plain identifier order the rows would start a, b, c; here d follows a because the
    // component is compared first and the node second.
    EXPECT_EQ(got, (std::vector<std::string>{"aa", "da", "bb", "eb", "cc", "fc", "gg"}));

    // A ring a-b-c-d with e on b, f on c and g alone: equal scores (the
    // zeros of e, f, g; b and c) keep identifier order.
    edge(ids[0], ids[1], "R");
    edge(ids[1], ids[2], "R");
    edge(ids[2], ids[3], "R");
    const GraphProjection ring = project();
    auto run = algorithms();
    // Requires each row to have a higher score than the next, or the same score and a smaller
    // identifier. It returns the names in row order, so that a caller can also check the sequence
    // itself.
    const auto inOrder = [&](const char *name, const std::vector<NodeScore> &scores) {
        std::string order;
        for (const NodeScore &score : scores)
            order += names_[score.nodeId];
        for (size_t i = 1; i < scores.size(); ++i)
            EXPECT_TRUE(scores[i - 1].score > scores[i].score ||
                        (scores[i - 1].score == scores[i].score && scores[i - 1].nodeId < scores[i].nodeId))
                << name << ": " << order;
        return order;
    };
    // The four ring nodes each lie between others and score above zero, so they fill the first
    // four places. Cutting them off leaves the nodes that score zero, which must come in
    // identifier order.
    EXPECT_EQ(inOrder("betweenness", run.betweennessCentrality(ring, 0)).substr(4), "efg");
    // The returned order is ignored for these two; the checks inside the lambda are the test.
    inOrder("pagerank", run.pageRank(ring, 20, 0.85, 1e-9));
    inOrder("closeness", run.closenessCentrality(ring));
}

TEST_F(ProjectionFixture, SingleNodeScores) {
    nodes(1);
    const GraphProjection single = project();
    auto run = algorithms();
    EXPECT_DOUBLE_EQ(run.pageRank(single, 1, 0.85, 1e-6).front().score, 1.0);
    EXPECT_DOUBLE_EQ(run.betweennessCentrality(single, 0).front().score, 0.0);
    // With no other node both the count and the distance sum are zero, and the score must be 0
    // rather than the result of 0 / 0.
    EXPECT_DOUBLE_EQ(run.closenessCentrality(single).front().score, 0.0);
}

class DijkstraTest : public ProjectionFixture {
protected:
    std::vector<std::string> names(const algorithm::PathResult &path) { return pathNames(path.nodes); }
};

TEST_F(DijkstraTest, ReportsTheDistanceAccumulatedAtEachNode) {
    const auto ids = nodes(4);
    // The way through b costs 1 + 3 = 4 and beats the direct edge of 5, although it has more hops.
    // One weight is stored as an integer, so both numeric types must be read.
    edge(ids[0], ids[1], "R", {{"w", PropertyValue(1.0)}});
    edge(ids[1], ids[2], "R", {{"w", PropertyValue(int64_t{3})}});
    edge(ids[0], ids[2], "R", {{"w", PropertyValue(5.0)}});
    const auto path = algorithms().dijkstra(project("", "", "w"), ids[0], ids[2]);
    EXPECT_EQ(names(path), (std::vector<std::string>{"a", "b", "c"}));
    // Costs run parallel to the nodes, each being the distance from the start to that node and not
    // the weight of the last edge.
    EXPECT_EQ(path.costs, (std::vector<double>{0.0, 1.0, 4.0}));
    EXPECT_EQ(path.totalCost, 4.0);
    // Path nodes come with their properties.
    EXPECT_EQ(path.nodes[1].getProperties().at("name").asString(), "b");
}

TEST_F(DijkstraTest, EdgeCases) {
    const auto ids = nodes(5); // a..e; e is not projected under label X below
    edge(ids[0], ids[1], "R");
    edge(ids[0], ids[2], "R");
    edge(ids[1], ids[3], "R");
    edge(ids[2], ids[3], "R");
    edge(ids[4], ids[0], "R");
    const GraphProjection all = project();
    struct Case {
        const char *name;
        int64_t from;
        int64_t to;
        std::vector<std::string> path;
        double total;
    };
    // The projection names no weight property, so each edge weighs 1 and both ways from a to d
    // cost 2. An absent path and a path from a node to itself both total 0.0; only the node list
    // tells them apart, being empty in the first case and holding one name in the second.
    const std::vector<Case> cases = {
        {"equal paths keep the first found", ids[0], ids[3], {"a", "b", "d"}, 2.0},
        {"against the edge direction", ids[1], ids[0], {}, 0.0},
        {"to itself", ids[2], ids[2], {"c"}, 0.0},
        {"start not projected", 999, ids[0], {}, 0.0},
        {"both ends unknown and equal", 999, 999, {}, 0.0},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        const auto path = algorithms().dijkstra(all, tc.from, tc.to);
        EXPECT_EQ(names(path), tc.path);
        EXPECT_EQ(path.totalCost, tc.total);
    }
}

TEST_F(DijkstraTest, RefusesNegativeWeights) {
    const auto ids = nodes(2);
    edge(ids[0], ids[1], "R", {{"w", PropertyValue(-1.5)}});
    // Together the two edges form a cycle of weight -1.5 + 1.0 = -0.5, so every lap would make the
    // distance smaller and no shortest path exists.
    edge(ids[1], ids[0], "R", {{"w", PropertyValue(1.0)}});
    try {
        algorithms().dijkstra(project("", "", "w"), ids[0], ids[1]);
        FAIL() << "a negative cycle was searched";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(),
                     "Dijkstra requires non-negative edge weights; the projection has an edge of weight -1.5");
    }
}

TEST_F(ProjectionFixture, BreadthFirstShortestPathOverStorage) {
    const auto ids = nodes(4);
    edge(ids[0], ids[1], "R");
    edge(ids[1], ids[2], "S");
    edge(ids[3], ids[0], "R");
    struct Case {
        const char *name;
        int64_t from;
        int64_t to;
        std::string direction;
        int32_t maxDepth;
        std::vector<std::string> path;
    };
    // The stored edges are d->a->b->c, the last of type S. Depth counts edges, so a depth of 1
    // reaches b but not c. Unlike the search on a projection, equal ends here give a path of one
    // node even when that node does not exist, and it shows up as "-".
    const std::vector<Case> cases = {
        {"two hops over two types", ids[0], ids[2], "both", 15, {"a", "b", "c"}},
        {"depth 1 finds a neighbour", ids[0], ids[1], "both", 1, {"a", "b"}},
        {"depth 1 misses two hops", ids[0], ids[2], "both", 1, {}},
        {"against the edge", ids[0], ids[3], "both", 15, {"a", "d"}},
        {"outgoing only refuses the reverse", ids[0], ids[3], "out", 15, {}},
        {"incoming only", ids[0], ids[3], "in", 15, {"a", "d"}},
        {"to itself", ids[1], ids[1], "both", 15, {"b"}},
        {"a missing node to itself", 777, 777, "both", 15, {"-"}},
        {"to a missing node", ids[0], 777, "both", 15, {}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(pathNames(algorithms().shortestPath(tc.from, tc.to, tc.direction, tc.maxDepth)), tc.path);
    }
    // a has b on an outgoing edge and d on an incoming one. An empty type accepts every type,
    // whereas "S" below drops a, which b reaches only over R.
    EXPECT_EQ(nameSet(algorithms().getNeighbors(ids[0], "both", "")), (std::set<std::string>{"b", "d"}));
    EXPECT_EQ(nameSet(algorithms().getNeighbors(ids[1], "both", "S")), (std::set<std::string>{"c"}));
    EXPECT_TRUE(algorithms().getNeighbors(ids[1], "both", "Nope").empty());
}

TEST_F(ProjectionFixture, AnExpiredGuardStopsLongRuns) {
    // A ring long enough that each run does millions of units of work.
    const auto ids = nodes(1);
    std::vector<int64_t> ring = ids;
    for (int i = 1; i < 1000; ++i)
        ring.push_back(node("r" + std::to_string(i)));
    // The remainder joins the last node back to the first and closes the ring.
    for (size_t i = 0; i < ring.size(); ++i)
        edge(ring[i], ring[(i + 1) % ring.size()], "R");
    const GraphProjection projection = project();
    // Created after the projection, so building the graph does not depend on the guard.
    QueryGuard guard(1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto run = algorithms(&guard);
    // The change between two iterations cannot be negative, so a tolerance of -1.0 is never met.
    // Ranks on a ring are even from the start, and an ordinary tolerance could end the run before
    // the guard is consulted.
    EXPECT_THROW(run.pageRank(projection, 100000, 0.85, -1.0), QueryTimeoutException);
    EXPECT_THROW(run.betweennessCentrality(projection, 0), QueryTimeoutException);
    EXPECT_THROW(run.closenessCentrality(projection), QueryTimeoutException);
    EXPECT_THROW(algorithm::GraphProjection::build(*data(), "", "", "",
                                                   [&guard] {
                                                       // Any 1024 ticks in a row include a multiple of
                                                       // 1024, so one call of this callback is enough to
                                                       // reach the check, whatever the runs above have
                                                       // already counted.
                                                       for (int i = 0; i < 1024; ++i)
                                                           guard.tick();
                                                   }),
                 QueryTimeoutException);
}

} // namespace
} // namespace graph::query::testing
