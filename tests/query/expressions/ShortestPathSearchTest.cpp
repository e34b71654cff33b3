/*
 * Checks a shortest-path search, driven through callbacks, against small hand-made graphs, a plain
 * breadth-first search and generated graphs. Graph holds an adjacency list and adapts it to the
 * search: its find builds forward and backward step lists, serves them on request and counts
 * forward reads and ticks. Edge ids come from the source node and the position in its list, so
 * expected paths tell parallel edges apart. The random tests compare whole result lists, so the
 * order of the paths matters as much as their content.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "query/expressions/ShortestPathSearch.hpp"

using graph::query::expressions::ShortestPathSearch;
using Paths = std::vector<ShortestPathSearch::Path>;
using NodeLists = std::vector<std::vector<int64_t>>;

namespace {

// The test graphs number the edges of node n as n * 1000 + their position.
int64_t edgeId(int64_t from, size_t position) { return from * 1000 + static_cast<int64_t>(position); }

// Drops the edges, for cases where the node sequence alone identifies the path.
NodeLists nodesOf(const Paths &paths) {
    NodeLists nodes;
    for (const ShortestPathSearch::Path &path : paths)
        nodes.push_back(path.nodes);
    return nodes;
}

// The plain breadth-first search over whole paths that the search from both
// ends must agree with: a path is extended only while its last node was not
// reached by a shorter one, so every shortest path comes out, in queue order.
Paths referencePaths(int64_t start, int64_t end, bool all, const std::map<int64_t, std::vector<int64_t>> &out) {
    // An entry is one partial path: its last node plus the index of the entry it was extended
    // from. The length counts nodes, not edges, so the start has length 1. Parent and edge are -1
    // only for the start.
    struct Entry {
        int64_t node;
        int64_t parent;
        int64_t length;
        int64_t edge;
    };
    std::vector<Entry> entries{Entry{start, -1, 1, -1}};
    // Length at which each node was first extended. The end node never gets in here, because its
    // entries are reported instead of extended.
    std::map<int64_t, int64_t> extendedAt;
    // Zero means that no path has been found yet, which no real length can equal.
    int64_t shortest = 0;
    Paths paths;
    for (size_t head = 0; head < entries.size(); ++head) {
        // A copy, since the push_back below may reallocate the vector and leave a reference
        // dangling.
        const Entry entry = entries[head];
        // Entries are queued in nondecreasing length, so the first one longer than the shortest
        // path ends the search.
        if (shortest != 0 && entry.length > shortest)
            break;
        if (entry.node == end) {
            shortest = entry.length;
            ShortestPathSearch::Path path;
            // Follows the parent indexes back to the start and inserts at the front to restore
            // path order. The start's edge of -1 is skipped, so a path has one edge fewer than
            // nodes; when start equals end it is one node and no edges.
            for (int64_t i = static_cast<int64_t>(head); i >= 0; i = entries[static_cast<size_t>(i)].parent) {
                path.nodes.insert(path.nodes.begin(), entries[static_cast<size_t>(i)].node);
                if (entries[static_cast<size_t>(i)].edge >= 0)
                    path.edges.insert(path.edges.begin(), entries[static_cast<size_t>(i)].edge);
            }
            paths.push_back(path);
            if (!all)
                break;
            continue;
        }
        // A second arrival at the same length is extended again, since it is another shortest path
        // to that node. In the diamond graph, 4 is reached at length 3 through 2 and through 3, so
        // both routes go on to 5.
        const auto [at, first] = extendedAt.try_emplace(entry.node, entry.length);
        if (!first && at->second < entry.length)
            continue;
        if (out.count(entry.node) != 0)
            for (size_t i = 0; i < out.at(entry.node).size(); ++i) {
                const int64_t next = out.at(entry.node)[i];
                // A node already extended was reached at this length or less, so arriving one step
                // later cannot be shortest. This also drops self-loops, as the current node was
                // recorded just above.
                if (extendedAt.count(next) == 0)
                    entries.push_back(
                        Entry{next, static_cast<int64_t>(head), entry.length + 1, edgeId(entry.node, i)});
            }
    }
    return paths;
}

// A directed adjacency list; the search sees the far ends in insertion order
// forward and in any order backward.
struct Graph {
    std::map<int64_t, std::vector<int64_t>> out;
    // Ticks and expansions add up over calls of find, so a test that bounds expansions for one
    // call resets them first or uses a new graph.
    int64_t ticks = 0;
    int64_t expansions = 0; // forward lists read
    // Reads per node during the latest find only; it is cleared on each call.
    std::map<int64_t, int> forwardReads{};

    Paths find(int64_t start, int64_t end, bool all, int64_t maxLength = INT64_MAX) {
        using Steps = std::vector<ShortestPathSearch::Step>;
        std::map<int64_t, Steps> forward;
        std::map<int64_t, Steps> in;
        for (const auto &[from, targets] : out)
            for (size_t i = 0; i < targets.size(); ++i) {
                forward[from].push_back({edgeId(from, i), targets[i]});
                // The backward step keeps the forward edge's id and names the source node as its
                // far end, so an edge has the same id from either side.
                in[targets[i]].push_back({edgeId(from, i), from});
            }
        forwardReads.clear();
        return ShortestPathSearch::find(
            start, end, all, maxLength,
            [&](const std::vector<int64_t> &nodes, bool backward) {
                std::vector<Steps> lists;
                for (const int64_t node : nodes) {
                    const auto &side = backward ? in : forward;
                    if (!backward) {
                        ++expansions;
                        ++forwardReads[node];
                    }
                    // Exactly one list per requested node, in request order; a node without edges
                    // on that side gets an empty list.
                    lists.push_back(side.count(node) ? side.at(node) : Steps{});
                }
                return lists;
            },
            [this] { ++ticks; });
    }
};

TEST(ShortestPathSearchTest, SmallGraphs) {
    Graph diamond{{{1, {2, 3}}, {2, {4}}, {3, {4}}, {4, {5}}}};
    EXPECT_EQ(diamond.find(1, 4, false), (Paths{{{1, 2, 4}, {1000, 2000}}}));
    EXPECT_EQ(nodesOf(diamond.find(1, 4, true)), (NodeLists{{1, 2, 4}, {1, 3, 4}})) << "in edge order of the start";
    EXPECT_EQ(nodesOf(diamond.find(1, 5, true)), (NodeLists{{1, 2, 4, 5}, {1, 3, 4, 5}}))
        << "both reach 4 before it is extended";
    EXPECT_EQ(diamond.find(2, 2, true), (Paths{{{2}, {}}}));
    EXPECT_EQ(diamond.find(4, 1, false), Paths{}) << "unreachable";
    EXPECT_GT(diamond.ticks, 0);

    // A shortcut: the longer route through 3 is never reported.
    Graph shortcut{{{1, {2, 3}}, {2, {9}}, {3, {4}}, {4, {9}}}};
    EXPECT_EQ(nodesOf(shortcut.find(1, 9, true)), (NodeLists{{1, 2, 9}}));

    // The self-loops and the edge back from 2 to 1 must not add nodes to the path.
    Graph loops{{{1, {1, 2}}, {2, {1, 3}}}};
    EXPECT_EQ(nodesOf(loops.find(1, 3, true)), (NodeLists{{1, 2, 3}}));
}

TEST(ShortestPathSearchTest, ParallelEdgesAreDistinctPaths) {
    // Two edges 1 -> 2 (positions 0 and 2) around one to 3, then 2 -> 4 twice.
    Graph g{{{1, {2, 3, 2}}, {2, {4, 4}}}};
    // The first edge varies slowest: both continuations of edge 1000 come before those of 1002.
    EXPECT_EQ(g.find(1, 4, true), (Paths{{{1, 2, 4}, {1000, 2000}},
                                         {{1, 2, 4}, {1000, 2001}},
                                         {{1, 2, 4}, {1002, 2000}},
                                         {{1, 2, 4}, {1002, 2001}}}));
    EXPECT_EQ(g.find(1, 4, false), (Paths{{{1, 2, 4}, {1000, 2000}}}));
}

TEST(ShortestPathSearchTest, MaxLengthBoundsTheSearch) {
    Graph chain{{{1, {2, 5}}, {2, {3}}, {3, {4}}, {5, {4}}}};
    // 1 -> 5 -> 4 is two edges, 1 -> 2 -> 3 -> 4 three.
    struct Case {
        int64_t end;
        int64_t maxLength;
        NodeLists expected;
    };
    // The limit counts edges: 4 is out of reach within 1, while 0 still allows the path from 1 to
    // itself. A shortest path that is too long gives no result.
    const Case cases[] = {
        {4, 1, {}},         {4, 2, {{1, 5, 4}}}, {4, 3, {{1, 5, 4}}},       {3, 2, {{1, 2, 3}}},
        {3, 1, {}},         {2, 1, {{1, 2}}},    {1, 0, {{1}}},             {2, 0, {}},
        {4, INT64_MAX, {{1, 5, 4}}},
    };
    for (const Case &c : cases)
        for (const bool all : {false, true})
            EXPECT_EQ(nodesOf(chain.find(1, c.end, all, c.maxLength)), c.expected)
                << "1 -> " << c.end << " within " << c.maxLength << (all ? " all" : "");
}

TEST(ShortestPathSearchTest, LayeredGraphFindsEveryShortestPathAndTicks) {
    // Three layers of width three, fully connected layer to layer: 27 paths.
    Graph g;
    g.out[0] = {1, 2, 3};
    for (int64_t a = 1; a <= 3; ++a)
        g.out[a] = {4, 5, 6};
    for (int64_t b = 4; b <= 6; ++b)
        g.out[b] = {7, 8, 9};
    for (int64_t c = 7; c <= 9; ++c)
        g.out[c] = {10};
    const Paths paths = g.find(0, 10, true);
    // Three choices in each of three layers give 3 * 3 * 3 = 27 paths.
    EXPECT_EQ(paths.size(), 27u);
    EXPECT_EQ(paths.front().nodes, (std::vector<int64_t>{0, 1, 4, 7, 10}));
    EXPECT_EQ(paths.back().nodes, (std::vector<int64_t>{0, 3, 6, 9, 10}));
    // Taking the last edge each time gives position 2 in the lists of 0, 3 and 6, hence 2, 3002
    // and 6002; node 9 has a single edge, 9000.
    EXPECT_EQ(paths.back().edges, (std::vector<int64_t>{2, 3002, 6002, 9000}));
}

TEST(ShortestPathSearchTest, FirstPathIsTheFirstOfAllAndReadsEachNodeOnce) {
    // Random sparse graphs with self-loops, parallel edges and cycles: the
    // single path must be exactly the first of the full search.
    uint64_t state = 7;
    // A fixed seed and wrapping unsigned arithmetic give the same graphs on every run. The shift
    // keeps the upper 31 bits, so the casts to int64_t stay nonnegative.
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    for (int round = 0; round < 20; ++round) {
        Graph g;
        const int64_t nodes = 12;
        for (int e = 0; e < 30; ++e)
            g.out[static_cast<int64_t>(next() % nodes)].push_back(static_cast<int64_t>(next() % nodes));
        for (int64_t s = 0; s < nodes; ++s)
            for (int64_t t = 0; t < nodes; ++t) {
                const Paths all = g.find(s, t, true);
                // Discards the reads of the full search, so the bound below applies to the single
                // search alone.
                g.expansions = 0;
                const Paths first = g.find(s, t, false);
                // Compares edges as well as nodes, so choosing another parallel edge fails too.
                // The empty check keeps front() from being called on an empty vector.
                ASSERT_EQ(first, all.empty() ? Paths{} : Paths{all.front()}) << s << " -> " << t;
                EXPECT_LE(g.expansions, nodes);
            }
    }

    // Fully connected layers: the full search expands each middle node once
    // per path reaching it, the single search once.
    Graph layers;
    // Sources 0 to 15 form four layers and the targets reach up to 19, so there are 20 nodes in
    // all, the bound checked below.
    for (int64_t layer = 0; layer < 4; ++layer)
        for (int64_t a = 0; a < 4; ++a)
            for (int64_t b = 0; b < 4; ++b)
                layers.out[layer * 4 + a].push_back((layer + 1) * 4 + b);
    layers.find(0, 19, false);
    EXPECT_LE(layers.expansions, 20);
}

TEST(ShortestPathSearchTest, SearchFromBothEndsGivesThePathsOfTheSearchFromTheStart) {
    // Random graphs from sparse to dense (self-loops, parallel edges, hubs):
    // the paths and their order equal the plain search's, and no node's
    // forward list is read twice.
    uint64_t state = 11;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    struct Shape {
        const char *name;
        int64_t nodes;
        int edges;
    };
    for (const Shape shape : {Shape{"sparse", 30, 45}, Shape{"medium", 20, 60}, Shape{"dense", 12, 70}}) {
        for (int round = 0; round < 8; ++round) {
            Graph g;
            for (int e = 0; e < shape.edges; ++e) {
                // Low ids get more edges, so the two frontiers grow unevenly.
                const int64_t from = static_cast<int64_t>(next() % static_cast<uint64_t>(shape.nodes));
                // The range grows with the source, and the modulo below folds the excess onto low
                // ids. With 30 nodes and source 29 the draw is 0 to 44, and 30 to 44 become 0 to
                // 14.
                const int64_t to = static_cast<int64_t>(next() % static_cast<uint64_t>(1 + from + shape.nodes / 2));
                g.out[from].push_back(to % shape.nodes);
            }
            for (int64_t s = 0; s < shape.nodes; ++s)
                for (int64_t t = 0; t < shape.nodes; ++t)
                    for (const bool all : {false, true}) {
                        ASSERT_EQ(g.find(s, t, all), referencePaths(s, t, all, g.out))
                            << shape.name << " round " << round << ": " << s << " -> " << t << (all ? " all" : "");
                        // Holds the reads of the find just compared, for the single and the full
                        // search alike. Nodes that were never read have no entry.
                        for (const auto &[node, reads] : g.forwardReads)
                            ASSERT_EQ(reads, 1) << shape.name << ": node " << node;
                    }
        }
    }
}

TEST(ShortestPathSearchTest, TickCanStopTheSearch) {
    Graph chain;
    for (int64_t i = 0; i < 100000; ++i)
        chain.out[i] = {i + 1};
    int64_t budget = 1000;
    // The exception from the tick callback must pass out of find. It comes on the 1000th tick, so
    // the test also needs the search to tick that often on a chain of 100000 edges.
    EXPECT_THROW(ShortestPathSearch::find(
                     0, 100000, false, INT64_MAX,
                     [&](const std::vector<int64_t> &nodes, bool backward) {
                         std::vector<std::vector<ShortestPathSearch::Step>> lists;
                         // Each node has one neighbour per direction, so backward lists need no
                         // map. Reading forward from 100000 would make at() throw
                         // std::out_of_range, which is not a std::runtime_error and would fail the
                         // test.
                         for (const int64_t node : nodes)
                             lists.push_back({{node, backward ? node - 1 : chain.out.at(node).front()}});
                         return lists;
                     },
                     [&] {
                         if (--budget == 0)
                             throw std::runtime_error("stop");
                     }),
                 std::runtime_error);
}

} // namespace
