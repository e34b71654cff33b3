/*
 * Answers path and neighbour questions about single nodes. The weighted search works on projection
 * positions and turns them back into identifiers once the path is known; the fewest-edges search
 * and the neighbour listing read edges through a GraphReader over the data manager. Both searches
 * note for each reached node where it was reached from, then follow those notes back to rebuild
 * the path. Node records and properties are loaded only for the nodes on the final path.
 */
#include "query/algorithm/GraphAlgorithm.hpp"

#include "query/GraphReader.hpp"
#include "query/algorithm/WorkTicker.hpp"
#include "values/NumberText.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <stdexcept>
#include <unordered_map>

namespace graph::query::algorithm {

namespace {

// The match is exact and case-sensitive, so "OUT" or an empty string means both directions.
int32_t readerDirection(const std::string &direction) {
    return direction == "out" ? GraphReader::OUTGOING : direction == "in" ? GraphReader::INCOMING : GraphReader::BOTH;
}

} // namespace

Node GraphAlgorithm::loadNode(int64_t nodeId) const {
    const GraphReader reader(*dataManager_);
    Node node = reader.node(nodeId);
    // An id of 0 marks a record that was not found; it is returned as it is, without a property
    // read.
    if (node.id != 0)
        node.setProperties(reader.nodeProperties(nodeId));
    return node;
}

PathResult GraphAlgorithm::dijkstra(const GraphProjection &projection, int64_t startId, int64_t endId) const {
    // With a negative weight the cheapest path may not exist (a negative
    // cycle) and the search would not end or would answer wrongly.
    if (projection.minWeight() < 0)
        throw std::runtime_error("Dijkstra requires non-negative edge weights; the projection has an edge of weight " +
                                 doubleToText(projection.minWeight()));
    PathResult result;
    const uint32_t start = projection.positionOf(startId);
    const uint32_t end = projection.positionOf(endId);
    // The weight check comes first, so a negative weight throws even when an end is not projected.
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
    // The start keeps kNoPosition: with no negative weights nothing gets below its distance of 0.
    // The walk back from the end stops on that.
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
        // With no negative weights, a node's distance is final when it is first popped, so the
        // rest of the queue cannot improve the end.
        if (u == end)
            break;
        // The queue cannot lower an entry in place, so an improved node is queued again. If it was
        // queued at 7 and then at 5, the 5 is expanded and the later 7 is skipped here.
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

// Breadth-first from both ends at once, a whole level at a time, always
// growing the smaller frontier: the two searches meet after touching about
// the square root of what one search from the start would. The first meeting
// found within a level lies on a shortest path (any shorter one would have met
// in an earlier level).
std::vector<Node> GraphAlgorithm::shortestPath(int64_t startId, int64_t endId, const std::string &direction,
                                               int32_t maxDepth, bool *cutShort) const {
    if (cutShort != nullptr)
        *cutShort = false;
    if (startId == endId)
        return {loadNode(startId)};
    const GraphReader reader(*dataManager_);
    WorkTicker ticker(guard_);
    // One of the two searches. previous doubles as its visited set, and the -1 stored for its
    // origin ends the walk back.
    struct Side {
        int32_t direction;
        int32_t depth = 0;
        std::unordered_map<int64_t, int64_t> previous; // node -> the node it was reached from
        std::vector<int64_t> frontier;
    };
    const int32_t forwardDirection = readerDirection(direction);
    // The search from the end walks edges against the requested direction, so that both halves
    // join into one path along it.
    const int32_t backwardDirection = forwardDirection == GraphReader::OUTGOING   ? GraphReader::INCOMING
                                      : forwardDirection == GraphReader::INCOMING ? GraphReader::OUTGOING
                                                                                  : GraphReader::BOTH;
    Side forward{forwardDirection, 0, {{startId, -1}}, {startId}};
    Side backward{backwardDirection, 0, {{endId, -1}}, {endId}};
    int64_t meeting = -1;
    // Each round adds one edge to the combined length. For a chain 1, 2, 3, 4 along "out", ties
    // grow the forward side, which meets the end in round three; a maxDepth of 2 stops before
    // that.
    while (meeting == -1 && !forward.frontier.empty() && !backward.frontier.empty() &&
           forward.depth + backward.depth < maxDepth) {
        const bool growForward = forward.frontier.size() <= backward.frontier.size();
        Side &side = growForward ? forward : backward;
        const Side &other = growForward ? backward : forward;
        std::vector<int64_t> next;
        for (const int64_t u : side.frontier) {
            const std::vector<Edge> edges = reader.edgesOf(u, side.direction);
            ticker.add(1 + edges.size());
            for (const Edge &edge : edges) {
                const int64_t v = GraphReader::farEnd(edge, u);
                // A node already reached on this side keeps its first predecessor, which is at
                // least as near the origin.
                if (!side.previous.emplace(v, u).second)
                    continue;
                // Tested after the insertion above, so the meeting node has an entry in both maps,
                // as the two walks below need.
                if (other.previous.count(v) != 0) {
                    meeting = v;
                    break;
                }
                next.push_back(v);
            }
            if (meeting != -1)
                break;
        }
        side.frontier = std::move(next);
        ++side.depth;
    }
    if (meeting == -1) {
        // An empty frontier means that side ran out of nodes, so no greater depth would find a
        // path. With both non-empty, only maxDepth ended the loop.
        if (cutShort != nullptr)
            *cutShort = !forward.frontier.empty() && !backward.frontier.empty();
        return {};
    }
    std::vector<int64_t> ids;
    for (int64_t id = meeting; id != -1; id = forward.previous.at(id))
        ids.push_back(id);
    std::reverse(ids.begin(), ids.end());
    // Starts one step past the meeting node, which the forward half already holds. These ids
    // already run towards the end, so they need no reversing.
    for (int64_t id = backward.previous.at(meeting); id != -1; id = backward.previous.at(id))
        ids.push_back(id);
    std::vector<Node> path;
    path.reserve(ids.size());
    for (const int64_t id : ids)
        path.push_back(loadNode(id));
    return path;
}

std::vector<int64_t> GraphAlgorithm::getNeighbors(int64_t nodeId, const std::string &direction,
                                                  const std::string &edgeType) const {
    const GraphReader reader(*dataManager_);
    int64_t typeToken = 0;
    if (!edgeType.empty()) {
        // A token of 0 here means the name is unknown. It becomes -1 so that no edge matches,
        // since 0 below accepts every type.
        typeToken = reader.tokenId(edgeType);
        if (typeToken == 0)
            typeToken = -1;
    }
    // Parallel edges each add an entry, so a neighbour can appear more than once.
    std::vector<int64_t> neighbors;
    for (const Edge &edge : reader.edgesOf(nodeId, readerDirection(direction)))
        if (typeToken == 0 || edge.typeTokenId == typeToken)
            neighbors.push_back(GraphReader::farEnd(edge, nodeId));
    return neighbors;
}

} // namespace graph::query::algorithm
