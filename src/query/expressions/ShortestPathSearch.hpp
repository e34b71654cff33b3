#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace graph::query::expressions {

// Breadth-first search for the shortest paths between two nodes, independent
// of storage. Each queued path is one entry holding its last node and a link
// to the entry it extends, so memory grows by one small entry per queued path
// rather than by a copy of the whole path.
class ShortestPathSearch {
public:
    using Path = std::vector<int64_t>;
    // Far ends of the qualifying edges of a node, in edge order.
    using Neighbours = std::function<std::vector<int64_t>(int64_t node)>;
    // Called once per unit of work (a dequeued path, an edge looked at) so a
    // guard can stop a search that runs too long or takes too much memory.
    using Tick = std::function<void()>;

    // Paths from start to end with the fewest nodes: the first one found, or
    // with allPaths every one, in the order found. For allPaths a node is
    // marked visited when a path ending in it is extended, not when it is
    // queued, so several equally short paths through one node are all found;
    // for the first path alone each node is queued once. Empty when end is
    // unreachable; [start] when start == end.
    static std::vector<Path> find(int64_t start, int64_t end, bool allPaths, const Neighbours &neighbours,
                                  const Tick &tick);

private:
    static std::vector<Path> findFirst(int64_t start, int64_t end, const Neighbours &neighbours, const Tick &tick);
};

} // namespace graph::query::expressions
