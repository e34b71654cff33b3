#include "query/algorithm/GraphProjection.hpp"

#include "query/GraphReader.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace graph::query::algorithm {

namespace {

// Node ids are read this many at a time, so a large id space never sits in
// memory as whole node records.
constexpr int64_t kNodeReadChunk = 4096;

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
    const int64_t maxId = reader.maxNodeId();

    if (labelToken != -1) {
        for (int64_t from = 1; from <= maxId; from += kNodeReadChunk) {
            const int64_t to = std::min(maxId, from + kNodeReadChunk - 1);
            for (const Node &node : reader.nodesInRange(from, to, std::numeric_limits<uint64_t>::max())) {
                if (tick)
                    tick();
                if (node.id == 0 || !node.active)
                    continue;
                if (labelToken != 0 && !node.hasLabel(labelToken))
                    continue;
                projection.nodeIds_.push_back(node.id);
            }
        }
    }
    // The range read hands pending nodes out ahead of stored ones.
    std::sort(projection.nodeIds_.begin(), projection.nodeIds_.end());
    projection.nodeIds_.erase(std::unique(projection.nodeIds_.begin(), projection.nodeIds_.end()),
                              projection.nodeIds_.end());
    if (projection.nodeIds_.size() >= kNoPosition)
        throw std::runtime_error("Graph projection exceeds " + std::to_string(kNoPosition - 1) + " nodes");

    // Positions by identifier, only while building: edge targets are looked up
    // once per edge, so a flat array beats hashing.
    std::vector<uint32_t> positionById(static_cast<size_t>(projection.nodeIds_.empty() ? 0 : maxId + 1), kNoPosition);
    const uint32_t n = projection.nodeCount();
    for (uint32_t p = 0; p < n; ++p)
        positionById[static_cast<size_t>(projection.nodeIds_[p])] = p;

    projection.outOffsets_.reserve(n + 1);
    std::vector<uint64_t> inDegree(n, 0);
    std::vector<uint32_t> sources; // parallel to outTargets_
    double minWeight = std::numeric_limits<double>::infinity();
    if (typeToken != -1) {
        for (uint32_t p = 0; p < n; ++p) {
            for (const Edge &edge : reader.edgesOf(projection.nodeIds_[p], GraphReader::OUTGOING)) {
                if (tick)
                    tick();
                const int64_t target = edge.targetNodeId;
                if (target <= 0 || target > maxId)
                    continue;
                const uint32_t t = positionById[static_cast<size_t>(target)];
                if (t == kNoPosition || (typeToken != 0 && edge.typeTokenId != typeToken))
                    continue;
                const double weight =
                    projection.weighted_ ? weightOf(reader.edgeProperties(edge.id), weightProperty) : 1.0;
                minWeight = std::min(minWeight, weight);
                projection.outTargets_.push_back(Adjacent{t, weight});
                sources.push_back(p);
                ++inDegree[t];
            }
            projection.outOffsets_.push_back(projection.outTargets_.size());
        }
    } else {
        projection.outOffsets_.assign(n + 1, 0);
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
