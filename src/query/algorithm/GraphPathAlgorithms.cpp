#include "query/algorithm/GraphAlgorithm.hpp"

#include "query/GraphReader.hpp"
#include "query/algorithm/WorkTicker.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace graph::query::algorithm {

namespace {

int32_t readerDirection(const std::string &direction) {
    return direction == "out" ? GraphReader::OUTGOING : direction == "in" ? GraphReader::INCOMING : GraphReader::BOTH;
}

std::string weightText(double weight) {
    std::ostringstream text;
    text << weight;
    return text.str();
}

} // namespace

Node GraphAlgorithm::loadNode(int64_t nodeId) const {
    const GraphReader reader(*dataManager_);
    Node node = reader.node(nodeId);
    if (node.id != 0)
        node.setProperties(reader.nodeProperties(nodeId));
    return node;
}

PathResult GraphAlgorithm::dijkstra(const GraphProjection &projection, int64_t startId, int64_t endId) const {
    // With a negative weight the cheapest path may not exist (a negative
    // cycle) and the search would not end or would answer wrongly.
    if (projection.minWeight() < 0)
        throw std::runtime_error("Dijkstra requires non-negative edge weights; the projection has an edge of weight " +
                                 weightText(projection.minWeight()));
    PathResult result;
    const uint32_t start = projection.positionOf(startId);
    const uint32_t end = projection.positionOf(endId);
    if (start == GraphProjection::kNoPosition || end == GraphProjection::kNoPosition)
        return result;
    if (start == end) {
        result.nodes.push_back(loadNode(startId));
        result.costs.push_back(0.0);
        return result;
    }

    WorkTicker ticker(guard_);
    constexpr double kUnreached = std::numeric_limits<double>::infinity();
    std::vector<double> dist(projection.nodeCount(), kUnreached);
    std::vector<uint32_t> prev(projection.nodeCount(), GraphProjection::kNoPosition);
    // Smallest distance first; among equal ones the smallest position, which
    // is the smallest identifier.
    using Entry = std::pair<double, uint32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    dist[start] = 0.0;
    queue.emplace(0.0, start);
    while (!queue.empty()) {
        const auto [d, u] = queue.top();
        queue.pop();
        if (u == end)
            break;
        if (d > dist[u])
            continue;
        const auto out = projection.outgoing(u);
        ticker.add(1 + out.size());
        for (const Adjacent &edge : out) {
            const double nd = d + edge.weight;
            if (nd < dist[edge.node]) {
                dist[edge.node] = nd;
                prev[edge.node] = u;
                queue.emplace(nd, edge.node);
            }
        }
    }
    if (dist[end] == kUnreached)
        return result;

    std::vector<uint32_t> path;
    for (uint32_t p = end; p != GraphProjection::kNoPosition; p = prev[p])
        path.push_back(p);
    std::reverse(path.begin(), path.end());
    for (const uint32_t p : path) {
        result.nodes.push_back(loadNode(projection.nodeId(p)));
        result.costs.push_back(dist[p]);
    }
    result.totalCost = dist[end];
    return result;
}

std::vector<Node> GraphAlgorithm::shortestPath(int64_t startId, int64_t endId, const std::string &direction,
                                               int32_t maxDepth) const {
    if (startId == endId)
        return {loadNode(startId)};
    const GraphReader reader(*dataManager_);
    const int32_t readDirection = readerDirection(direction);
    WorkTicker ticker(guard_);
    struct Visit {
        int64_t prev;
        int32_t depth;
    };
    std::unordered_map<int64_t, Visit> visits{{startId, Visit{-1, 0}}};
    std::vector<int64_t> queue{startId};
    bool found = false;
    // The end is taken when first met: its predecessor is fixed then, so the
    // path equals the one found when it would leave the queue.
    for (size_t head = 0; head < queue.size() && !found; ++head) {
        const int64_t u = queue[head];
        const int32_t depth = visits[u].depth;
        if (depth >= maxDepth)
            continue;
        const std::vector<Edge> edges = reader.edgesOf(u, readDirection);
        ticker.add(1 + edges.size());
        for (const Edge &edge : edges) {
            const int64_t v = GraphReader::farEnd(edge, u);
            if (!visits.emplace(v, Visit{u, depth + 1}).second)
                continue;
            if (v == endId) {
                found = true;
                break;
            }
            queue.push_back(v);
        }
    }
    if (!found)
        return {};
    std::vector<Node> path;
    for (int64_t id = endId; id != -1; id = visits[id].prev)
        path.push_back(loadNode(id));
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<int64_t> GraphAlgorithm::getNeighbors(int64_t nodeId, const std::string &direction,
                                                  const std::string &edgeType) const {
    const GraphReader reader(*dataManager_);
    int64_t typeToken = 0;
    if (!edgeType.empty()) {
        typeToken = reader.tokenId(edgeType);
        if (typeToken == 0)
            typeToken = -1;
    }
    std::vector<int64_t> neighbors;
    for (const Edge &edge : reader.edgesOf(nodeId, readerDirection(direction)))
        if (typeToken == 0 || edge.typeTokenId == typeToken)
            neighbors.push_back(GraphReader::farEnd(edge, nodeId));
    return neighbors;
}

} // namespace graph::query::algorithm
