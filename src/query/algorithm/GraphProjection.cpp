#include "query/algorithm/GraphProjection.hpp"

#include "query/GraphReader.hpp"
#include "storage/data/DataManager.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace graph::query::algorithm {

namespace {

// Node and edge ids are read this many at a time, so a large id space never
// sits in memory as whole records.
constexpr int64_t kNodeReadChunk = 4096;
constexpr int64_t kEdgeReadChunk = 65536;

struct TakenEdge {
    uint32_t source;
    uint32_t target;
    int64_t edgeId;
    double weight;
};

// The token a name selects: 0 for every one (empty name), -1 for none (a
// name that was never used, so nothing can carry it).
int64_t selectorToken(const GraphReader &reader, const std::string &name) {
    if (name.empty())
        return 0;
    const int64_t token = reader.tokenId(name);
    return token == 0 ? -1 : token;
}

double weightOf(const PropertyMap &properties, const std::string &key) {
    const auto it = properties.find(key);
    if (it == properties.end())
        return 1.0;
    switch (it->second.getType()) {
    case PropertyType::INTEGER:
        return static_cast<double>(it->second.asInteger());
    case PropertyType::DOUBLE:
        return it->second.asDouble();
    default:
        return 1.0;
    }
}

} // namespace

GraphProjection GraphProjection::build(storage::DataManager &data, const std::string &nodeLabel,
                                       const std::string &edgeType, const std::string &weightProperty,
                                       const std::function<void()> &tick) {
    const GraphReader reader(data);
    GraphProjection projection;
    projection.weighted_ = !weightProperty.empty();
    const int64_t labelToken = selectorToken(reader, nodeLabel);
    const int64_t typeToken = selectorToken(reader, edgeType);

    uint64_t liveNodes = 0;
    if (labelToken != -1) {
        storage::forEachIdWindow(reader.nodeScanRanges(), kNodeReadChunk, [&](int64_t from, int64_t to) {
            for (const Node &node : reader.nodesInRange(from, to, std::numeric_limits<uint64_t>::max())) {
                if (tick)
                    tick();
                if (node.id == 0 || !node.active)
                    continue;
                ++liveNodes;
                if (labelToken != 0 && !node.hasLabel(labelToken))
                    continue;
                projection.nodeIds_.push_back(node.id);
            }
        });
    }
    // The range read hands pending nodes out ahead of stored ones.
    std::sort(projection.nodeIds_.begin(), projection.nodeIds_.end());
    projection.nodeIds_.erase(std::unique(projection.nodeIds_.begin(), projection.nodeIds_.end()),
                              projection.nodeIds_.end());
    if (projection.nodeIds_.size() >= kNoPosition)
        throw std::runtime_error("Graph projection exceeds " + std::to_string(kNoPosition - 1) + " nodes");

    // Positions by identifier, only while building: edge targets are looked up
    // once per edge, so a flat array beats hashing. Where the identifiers are
    // sparse (high ones with few nodes) the array would be mostly empty, and
    // the sorted list is searched instead.
    const uint32_t n = projection.nodeCount();
    const int64_t topId = n == 0 ? 0 : projection.nodeIds_.back();
    std::vector<uint32_t> positionById;
    if (topId < int64_t{8} * n + 4096) {
        positionById.assign(static_cast<size_t>(topId + 1), kNoPosition);
        for (uint32_t p = 0; p < n; ++p)
            positionById[static_cast<size_t>(projection.nodeIds_[p])] = p;
    }
    const auto positionOf = [&](int64_t id) -> uint32_t {
        if (id <= 0 || id > topId)
            return kNoPosition;
        if (!positionById.empty())
            return positionById[static_cast<size_t>(id)];
        const auto it = std::lower_bound(projection.nodeIds_.begin(), projection.nodeIds_.end(), id);
        return it != projection.nodeIds_.end() && *it == id ? static_cast<uint32_t>(it - projection.nodeIds_.begin())
                                                            : kNoPosition;
    };

    // The edges taken, later grouped by source in ascending edge identifier
    // order, whichever way they were read.
    std::vector<TakenEdge> taken;
    std::vector<Edge> batch;
    const auto takeBatch = [&] {
        std::vector<Edge> kept;
        kept.reserve(batch.size());
        for (Edge &edge : batch) {
            if (tick)
                tick();
            if (!edge.active)
                continue;
            if (typeToken != 0 && edge.typeTokenId != typeToken)
                continue;
            if (positionOf(edge.sourceNodeId) == kNoPosition || positionOf(edge.targetNodeId) == kNoPosition)
                continue;
            kept.push_back(std::move(edge));
        }
        if (projection.weighted_)
            reader.loadEdgeProperties(kept);
        for (const Edge &edge : kept)
            taken.push_back(TakenEdge{positionOf(edge.sourceNodeId), positionOf(edge.targetNodeId), edge.id,
                                      projection.weighted_ ? weightOf(edge.getProperties(), weightProperty) : 1.0});
        batch.clear();
    };
    if (typeToken != -1 && n > 0) {
        // With most nodes projected, one pass over the edge records (read in
        // bulk) beats walking each node's edge chain; with few, the chains
        // touch far fewer records.
        if (uint64_t{n} * 4 >= liveNodes) {
            storage::forEachIdWindow(reader.edgeScanRanges(), kEdgeReadChunk, [&](int64_t from, int64_t to) {
                batch = reader.edgesInRange(from, to, std::numeric_limits<uint64_t>::max());
                takeBatch();
            });
        } else {
            for (uint32_t p = 0; p < n; ++p) {
                batch = reader.edgesOf(projection.nodeIds_[p], GraphReader::OUTGOING);
                takeBatch();
            }
        }
    }

    // Group by source (counting sort), then order each source's entries.
    projection.outOffsets_.assign(n + 1, 0);
    for (const TakenEdge &edge : taken)
        ++projection.outOffsets_[edge.source + 1];
    for (uint32_t p = 0; p < n; ++p)
        projection.outOffsets_[p + 1] += projection.outOffsets_[p];
    std::vector<TakenEdge> grouped(taken.size());
    {
        std::vector<uint64_t> fill(projection.outOffsets_.begin(), projection.outOffsets_.end() - 1);
        for (const TakenEdge &edge : taken)
            grouped[fill[edge.source]++] = edge;
    }
    taken = {};
    std::vector<uint64_t> inDegree(n, 0);
    std::vector<uint32_t> sources(grouped.size());
    projection.outTargets_.resize(grouped.size());
    double minWeight = std::numeric_limits<double>::infinity();
    for (uint32_t p = 0; p < n; ++p) {
        const auto first = grouped.begin() + static_cast<std::ptrdiff_t>(projection.outOffsets_[p]);
        const auto last = grouped.begin() + static_cast<std::ptrdiff_t>(projection.outOffsets_[p + 1]);
        std::sort(first, last, [](const TakenEdge &x, const TakenEdge &y) { return x.edgeId < y.edgeId; });
        for (auto it = first; it != last; ++it) {
            const size_t e = static_cast<size_t>(it - grouped.begin());
            projection.outTargets_[e] = Adjacent{it->target, it->weight};
            sources[e] = p;
            ++inDegree[it->target];
            minWeight = std::min(minWeight, it->weight);
        }
    }
    projection.minWeight_ = projection.outTargets_.empty() ? 0.0 : minWeight;

    // The incoming side, filled in outgoing order so each node's entries keep
    // the order in which their edges were met.
    projection.inOffsets_.assign(n + 1, 0);
    for (uint32_t p = 0; p < n; ++p)
        projection.inOffsets_[p + 1] = projection.inOffsets_[p] + inDegree[p];
    projection.inSources_.resize(projection.outTargets_.size());
    std::vector<uint64_t> fill(projection.inOffsets_.begin(), projection.inOffsets_.end() - 1);
    for (size_t e = 0; e < projection.outTargets_.size(); ++e) {
        const Adjacent &out = projection.outTargets_[e];
        projection.inSources_[fill[out.node]++] = Adjacent{sources[e], out.weight};
    }
    return projection;
}

uint32_t GraphProjection::positionOf(int64_t nodeId) const {
    const auto it = std::lower_bound(nodeIds_.begin(), nodeIds_.end(), nodeId);
    if (it == nodeIds_.end() || *it != nodeId)
        return kNoPosition;
    return static_cast<uint32_t>(it - nodeIds_.begin());
}

} // namespace graph::query::algorithm
