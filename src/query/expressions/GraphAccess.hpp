#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/records/Edge.hpp"
#include "storage/records/Node.hpp"
#include "values/PropertyValue.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query::expressions {

// The few reads of the stored graph that expression evaluation makes: the
// edges of a node, a node, the property maps of nodes and edges, and token
// names. Kept in one place so the evaluator does not depend on the data
// layer's wider interface. All read-only; safe from several threads as far
// as the data manager is.
class GraphAccess {
public:
    static constexpr int32_t OUTGOING = 0;
    static constexpr int32_t INCOMING = 1;

    // Active edges of the node in list order: outgoing (0), incoming (1), or
    // outgoing then incoming (any other value).
    static std::vector<Edge> edgesOf(storage::DataManager &dataManager, int64_t nodeId, int32_t direction);
    static Node getNode(storage::DataManager &dataManager, int64_t nodeId);
    static PropertyMap nodeProperties(storage::DataManager &dataManager, int64_t nodeId);
    static PropertyMap edgeProperties(storage::DataManager &dataManager, int64_t edgeId);
    // Name of a label or edge-type token; empty for 0.
    static std::string tokenName(storage::DataManager &dataManager, int64_t tokenId);

    // The end of edge that is not node (the source for a self-loop's target).
    static int64_t farEnd(const Edge &edge, int64_t node) {
        return edge.sourceNodeId == node ? edge.targetNodeId : edge.sourceNodeId;
    }
};

} // namespace graph::query::expressions
