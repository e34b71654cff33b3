#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/algorithm/GraphProjection.hpp"
#include "storage/records/Node.hpp"

namespace graph::storage {
class DataManager;
}
namespace graph::query {
class QueryGuard;
}

namespace graph::query::algorithm {

struct NodeComponent {
    int64_t nodeId;
    int64_t componentId;
};

struct NodeScore {
    int64_t nodeId;
    double score;
};

// A weighted path: nodes start first, each with its properties, and the
// distance from the start accumulated up to each node (0 for the start).
struct PathResult {
    std::vector<Node> nodes;
    std::vector<double> costs;
    double totalCost = 0.0;
};

// The graph algorithms. The whole-graph and weighted ones run over a
// projection with working arrays indexed by node position; the breadth-first
// shortestPath reads the stored graph through the data manager, inside the
// calling thread's transaction. Every run ticks the guard (when given), so
// the query's time-out and memory limit stop it. Runs on the caller's thread
// and keeps no state between calls; the projection is only read.
class GraphAlgorithm {
public:
    explicit GraphAlgorithm(std::shared_ptr<storage::DataManager> dataManager, QueryGuard *guard = nullptr);

    // Weakly connected components (edge direction ignored). A component is
    // named by its smallest node identifier. Sorted by componentId, then nodeId.
    std::vector<NodeComponent> connectedComponents(const GraphProjection &projection) const;

    // PageRank over the outgoing edges (parallel edges count, weights do not);
    // the rank of nodes without outgoing edges is spread over all nodes. Stops
    // after maxIterations, or earlier once the summed change is below
    // tolerance; with maxIterations <= 0 every node keeps 1/n. Sorted by score,
    // highest first.
    std::vector<NodeScore> pageRank(const GraphProjection &projection, int32_t maxIterations, double dampingFactor,
                                    double tolerance) const;

    // Unweighted betweenness with edges taken in both directions, halved. With
    // 0 < samplingSize < n, only samplingSize sources (a fixed pseudo-random
    // choice) are used and the scores are scaled by n / samplingSize.
    std::vector<NodeScore> betweennessCentrality(const GraphProjection &projection, int32_t samplingSize) const;

    // Reachable nodes over the sum of their hop distances, edges taken in both
    // directions; 0 for a node that reaches none.
    std::vector<NodeScore> closenessCentrality(const GraphProjection &projection) const;

    // The cheapest path along edge direction. Empty when either end is not
    // projected or there is no path. Throws std::runtime_error when the
    // projection holds a negative weight: shortest paths are then undefined.
    PathResult dijkstra(const GraphProjection &projection, int64_t startId, int64_t endId) const;

    // A fewest-edges path over the stored graph, at most maxDepth edges,
    // along "out" or "in" edges or (any other direction) both, every type.
    // Start first; empty when there is none. From a node to itself: that one
    // node (an empty record when it does not exist). Among equally short
    // paths, which one comes is not fixed. When cutShort is given it tells
    // whether maxDepth stopped a search that still had nodes to visit.
    std::vector<Node> shortestPath(int64_t startId, int64_t endId, const std::string &direction, int32_t maxDepth,
                                   bool *cutShort = nullptr) const;

    // The other end of each of the node's edges in that direction and of that
    // type (any when empty), in edge-list order; a self-loop gives the node.
    std::vector<int64_t> getNeighbors(int64_t nodeId, const std::string &direction, const std::string &edgeType) const;

private:
    // The node record with its properties installed.
    Node loadNode(int64_t nodeId) const;

    std::shared_ptr<storage::DataManager> dataManager_;
    QueryGuard *guard_;
};

} // namespace graph::query::algorithm
