#pragma once

#include "storage/records/Edge.hpp"
#include "storage/records/Node.hpp"
#include "values/PropertyValue.hpp"

#include <vector>

namespace graph::storage::constraints {

// Asked before a node or edge is added and before its properties change; refuses
// by throwing (the message reaches the writer's caller). Registered with the
// DataManager's EntityEventDispatcher before the first query runs, and called
// without the dispatcher's mutex.
class IEntityValidator {
public:
    virtual ~IEntityValidator() = default;

    virtual void validateNodeInsert(const Node &node, const PropertyMap &properties) = 0;
    // oldNode carries its old map in memory.
    virtual void validateNodeUpdate(const Node &oldNode, const PropertyMap &oldProperties,
                                    const PropertyMap &newProperties) = 0;
    // A batch, after each of its nodes passed validateNodeInsert and before any
    // is written: lets a validator compare the nodes with each other.
    virtual void validateNodeBatch(const std::vector<Node> &) {}
    virtual void validateEdgeInsert(const Edge &edge, const PropertyMap &properties) = 0;
    virtual void validateEdgeUpdate(const Edge &oldEdge, const PropertyMap &oldProperties,
                                    const PropertyMap &newProperties) = 0;
    // Before a node update that gives the node a label it did not carry.
    virtual void validateNodeLabels(const Node & /*oldNode*/, const Node & /*newNode*/) {}
};

} // namespace graph::storage::constraints
