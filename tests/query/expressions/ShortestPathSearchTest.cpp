#include <gtest/gtest.h>

#include <map>

#include "query/expressions/ShortestPathSearch.hpp"

using graph::query::expressions::ShortestPathSearch;
using Paths = std::vector<ShortestPathSearch::Path>;

namespace {

// A directed adjacency list; the search sees the far ends in insertion order.
struct Graph {
    std::map<int64_t, std::vector<int64_t>> out;
    int64_t ticks = 0;
    int64_t expansions = 0;

    Paths find(int64_t start, int64_t end, bool all) {
        return ShortestPathSearch::find(
            start, end, all,
            [this](int64_t node) {
                ++expansions;
                return out.count(node) ? out.at(node) : std::vector<int64_t>{};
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

TEST(ShortestPathSearchTest, TickCanStopTheSearch) {
    Graph chain;
    for (int64_t i = 0; i < 100000; ++i)
        chain.out[i] = {i + 1};
    int64_t budget = 1000;
    EXPECT_THROW(ShortestPathSearch::find(
                     0, 100000, false, [&](int64_t node) { return chain.out.at(node); },
                     [&] {
                         if (--budget == 0)
                             throw std::runtime_error("stop");
                     }),
                 std::runtime_error);
}

} // namespace
