#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace graph::query::expressions {

// Shortest paths between two nodes, independent of storage. Searches from both
// ends at once, a whole level at a time, always growing the smaller frontier,
// so it reads about the square root of what a search from the start alone
// would. The answer is still the one a plain breadth-first search from the
// start gives: the first shortest path in the order of each node's edges, or
// every shortest path in that order. No state; each call stands alone.
class ShortestPathSearch {
public:
    // One qualifying edge and the node at its far end.
    struct Step {
        int64_t edge;
        int64_t node;
    };
    // nodes[0] is the start; edges[i] links nodes[i] and nodes[i + 1].
    struct Path {
        std::vector<int64_t> nodes;
        std::vector<int64_t> edges;

        friend bool operator==(const Path &, const Path &) = default;
    };
    // The qualifying edges of each node, one list per node in edge order.
    // Forward follows the pattern from the start; backward follows it the
    // other way (the nodes whose forward lists hold the node), in any order.
    using Expand = std::function<std::vector<std::vector<Step>>(const std::vector<int64_t> &nodes, bool backward)>;
    // Called once per unit of work (a node expanded, an edge looked at, a path
    // step built) so a guard can stop a search that runs too long or takes too
    // much memory.
    using Tick = std::function<void()>;

    // Paths from start to end with the fewest edges, at most maxLength of
    // them: with allPaths every one (one per edge sequence, so parallel edges
    // give paths of their own), ordered by the edge positions they take from
    // the start; else only the first of them. Empty when end is unreachable
    // within maxLength; [start] when start == end. A node's forward list is
    // asked for at most once per call.
    static std::vector<Path> find(int64_t start, int64_t end, bool allPaths, int64_t maxLength, const Expand &expand,
                                  const Tick &tick);
};

} // namespace graph::query::expressions
