#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace graph::storage {
class DataManager;
}

namespace graph::query::algorithm {

// One adjacency entry: the node at the other end, by position, and the weight.
struct Adjacent {
    uint32_t node;
    double weight;
};

// A named in-memory copy of part of the stored graph for the algorithms: the
// nodes of one label and the edges of one type between them, with one weight
// per edge. Nodes are numbered by position 0..n-1 in ascending identifier
// order, and both adjacency directions are kept as compressed arrays, so the
// algorithms index flat arrays instead of hashing identifiers. Immutable after
// build(), so any number of threads may read it at once.
class GraphProjection {
public:
    static constexpr uint32_t kNoPosition = UINT32_MAX;

    // Reads the graph through data as the calling thread sees it (its open
    // transaction or read-only snapshot). An empty nodeLabel takes every node,
    // an empty edgeType every type; a name without a token matches nothing.
    // A node is taken when any of its labels matches. Edges leave the stored
    // order per source; parallel edges and self-loops are kept. Without a
    // weightProperty every weight is 1.0; with one, an INTEGER or DOUBLE value
    // is the weight and anything else (absent included) weighs 1.0. tick, when
    // given, is called once per node read and per edge taken, so the caller's
    // guard can stop a long build.
    static GraphProjection build(storage::DataManager &data, const std::string &nodeLabel, const std::string &edgeType,
                                 const std::string &weightProperty, const std::function<void()> &tick = {});

    uint32_t nodeCount() const { return static_cast<uint32_t>(nodeIds_.size()); }
    int64_t edgeCount() const { return static_cast<int64_t>(outTargets_.size()); }
    bool weighted() const { return weighted_; }
    // The smallest weight of any edge; 0 without edges.
    double minWeight() const { return minWeight_; }

    int64_t nodeId(uint32_t position) const { return nodeIds_[position]; }
    const std::vector<int64_t> &nodeIds() const { return nodeIds_; }
    // kNoPosition when the identifier is not projected.
    uint32_t positionOf(int64_t nodeId) const;
    bool containsNode(int64_t nodeId) const { return positionOf(nodeId) != kNoPosition; }

    // Entries in the order the edges were met; a self-loop appears once in each.
    std::span<const Adjacent> outgoing(uint32_t position) const {
        return {outTargets_.data() + outOffsets_[position], outTargets_.data() + outOffsets_[position + 1]};
    }
    std::span<const Adjacent> incoming(uint32_t position) const {
        return {inSources_.data() + inOffsets_[position], inSources_.data() + inOffsets_[position + 1]};
    }

private:
    std::vector<int64_t> nodeIds_; // ascending
    std::vector<uint64_t> outOffsets_{0};
    std::vector<Adjacent> outTargets_;
    std::vector<uint64_t> inOffsets_{0};
    std::vector<Adjacent> inSources_;
    bool weighted_ = false;
    double minWeight_ = 0.0;
};

} // namespace graph::query::algorithm
