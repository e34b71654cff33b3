#pragma once

#include "storage/records/Edge.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/State.hpp"

#include <vector>

namespace graph {

// Told after every node, edge and system-state change made through the
// DataManager's writes, and of the inverse changes when a transaction rolls back.
// Registered with the DataManager's EntityEventDispatcher, which calls it on the
// writing thread under its recursive mutex: an observer may write through the
// DataManager from inside a callback, but must not register observers there.
class IEntityObserver {
public:
    virtual ~IEntityObserver() = default;

    virtual void onNodeAdded(const Node &) {}
    virtual void onNodesAdded(const std::vector<Node> &) {}
    virtual void onNodeUpdated(const Node & /*oldNode*/, const Node & /*newNode*/) {}
    virtual void onNodeDeleted(const Node &) {}
    virtual void onEdgeAdded(const Edge &) {}
    // Part of the interface for observers that batch; edges are added one at a
    // time, so the data layer never sends it.
    virtual void onEdgesAdded(const std::vector<Edge> &) {}
    virtual void onEdgeUpdated(const Edge & /*oldEdge*/, const Edge & /*newEdge*/) {}
    virtual void onEdgeDeleted(const Edge &) {}
    virtual void onStateUpdated(const State & /*oldState*/, const State & /*newState*/) {}
};

} // namespace graph
