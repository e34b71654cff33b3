#include <gtest/gtest.h>

#include <map>

#include "query/expressions/ShortestPathSearch.hpp"

using graph::query::expressions::ShortestPathSearch;
using Paths = std::vector<ShortestPathSearch::Path>;

namespace {

// The plain breadth-first search over whole paths that the search from both
// ends must agree with: a path is extended only while its last node was not
// reached by a shorter one, so every shortest path comes out, in queue order.
Paths referencePaths(int64_t start, int64_t end, bool all, const std::map<int64_t, std::vector<int64_t>> &out) {
    struct Entry {
        int64_t node;
        int64_t parent;
        int64_t length;
    };
    std::vector<Entry> entries{Entry{start, -1, 1}};
    std::map<int64_t, int64_t> extendedAt;
    int64_t shortest = 0;
    Paths paths;
    for (size_t head = 0; head < entries.size(); ++head) {
        const Entry entry = entries[head];
        if (shortest != 0 && entry.length > shortest)
            break;
        if (entry.node == end) {
            shortest = entry.length;
            ShortestPathSearch::Path path;
            for (int64_t i = static_cast<int64_t>(head); i >= 0; i = entries[static_cast<size_t>(i)].parent)
                path.insert(path.begin(), entries[static_cast<size_t>(i)].node);
            paths.push_back(path);
            if (!all)
                break;
            continue;
        }
        const auto [at, first] = extendedAt.try_emplace(entry.node, entry.length);
        if (!first && at->second < entry.length)
            continue;
        if (out.count(entry.node) != 0)
            for (const int64_t next : out.at(entry.node))
                if (extendedAt.count(next) == 0)
                    entries.push_back(Entry{next, static_cast<int64_t>(head), entry.length + 1});
    }
    return paths;
}

// A directed adjacency list; the search sees the far ends in insertion order
// forward and in any order backward.
struct Graph {
    std::map<int64_t, std::vector<int64_t>> out;
    int64_t ticks = 0;
    int64_t expansions = 0; // forward lists read
    std::map<int64_t, int> forwardReads{};

    Paths find(int64_t start, int64_t end, bool all) {
        std::map<int64_t, std::vector<int64_t>> in;
        for (const auto &[from, targets] : out)
            for (const int64_t to : targets)
                in[to].push_back(from);
        forwardReads.clear();
        return ShortestPathSearch::find(
            start, end, all,
            [&](const std::vector<int64_t> &nodes, bool backward) {
                std::vector<std::vector<int64_t>> lists;
                for (const int64_t node : nodes) {
                    const auto &side = backward ? in : out;
                    if (!backward) {
                        ++expansions;
                        ++forwardReads[node];
                    }
                    lists.push_back(side.count(node) ? side.at(node) : std::vector<int64_t>{});
                }
                return lists;
            },
            [this] { ++ticks; });
    }
};

TEST(ShortestPathSearchTest, SmallGraphs) {
    Graph diamond{{{1, {2, 3}}, {2, {4}}, {3, {4}}, {4, {5}}}};
    EXPECT_EQ(diamond.find(1, 4, false), (Paths{{1, 2, 4}}));
    EXPECT_EQ(diamond.find(1, 4, true), (Paths{{1, 2, 4}, {1, 3, 4}})) << "in edge order of the start";
    EXPECT_EQ(diamond.find(1, 5, true), (Paths{{1, 2, 4, 5}, {1, 3, 4, 5}})) << "both reach 4 before it is extended";
    EXPECT_EQ(diamond.find(2, 2, true), (Paths{{2}}));
    EXPECT_EQ(diamond.find(4, 1, false), Paths{}) << "unreachable";
    EXPECT_GT(diamond.ticks, 0);

    // A shortcut: the longer route through 3 is never reported.
    Graph shortcut{{{1, {2, 3}}, {2, {9}}, {3, {4}}, {4, {9}}}};
    EXPECT_EQ(shortcut.find(1, 9, true), (Paths{{1, 2, 9}}));

    Graph loops{{{1, {1, 2}}, {2, {1, 3}}}};
    EXPECT_EQ(loops.find(1, 3, true), (Paths{{1, 2, 3}}));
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
    EXPECT_EQ(paths.size(), 27u);
    EXPECT_EQ(paths.front(), (ShortestPathSearch::Path{0, 1, 4, 7, 10}));
    EXPECT_EQ(paths.back(), (ShortestPathSearch::Path{0, 3, 6, 9, 10}));
}

TEST(ShortestPathSearchTest, FirstPathIsTheFirstOfAllAndReadsEachNodeOnce) {
    // Random sparse graphs with self-loops, parallel edges and cycles: the
    // single path must be exactly the first of the full search.
    uint64_t state = 7;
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
                g.expansions = 0;
                const Paths first = g.find(s, t, false);
                ASSERT_EQ(first, all.empty() ? Paths{} : Paths{all.front()}) << s << " -> " << t;
                EXPECT_LE(g.expansions, nodes);
            }
    }

    // Fully connected layers: the full search expands each middle node once
    // per path reaching it, the single search once.
    Graph layers;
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
                const int64_t to = static_cast<int64_t>(next() % static_cast<uint64_t>(1 + from + shape.nodes / 2));
                g.out[from].push_back(to % shape.nodes);
            }
            for (int64_t s = 0; s < shape.nodes; ++s)
                for (int64_t t = 0; t < shape.nodes; ++t)
                    for (const bool all : {false, true}) {
                        ASSERT_EQ(g.find(s, t, all), referencePaths(s, t, all, g.out))
                            << shape.name << " round " << round << ": " << s << " -> " << t << (all ? " all" : "");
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
    EXPECT_THROW(ShortestPathSearch::find(
                     0, 100000, false,
                     [&](const std::vector<int64_t> &nodes, bool backward) {
                         std::vector<std::vector<int64_t>> lists;
                         for (const int64_t node : nodes)
                             lists.push_back({backward ? node - 1 : chain.out.at(node).front()});
                         return lists;
                     },
                     [&] {
                         if (--budget == 0)
                             throw std::runtime_error("stop");
                     }),
                 std::runtime_error);
}

} // namespace
