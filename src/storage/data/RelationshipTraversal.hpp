#pragma once

#include "storage/records/Edge.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace graph::storage {
class DataManager;
}

namespace graph::traversal {

// Walks and maintains the two edge lists of every node, threaded through the
// edge records: the outgoing list (Node::firstOutEdgeId, Edge::next/prevOutEdgeId)
// and the incoming list (firstInEdgeId, next/prevInEdgeId), newest edge first.
// Created and owned by the DataManager, which it references weakly: with the
// DataManager gone, walks return nothing and maintenance does nothing.
//
// No lock. Every read and write goes through the DataManager (so list changes are
// checked, undo-logged and notified like any update). Links are checked before
// they are followed or rewritten: a walk that meets an edge twice, or an edge that
// does not belong to the list it was reached from, fails instead of looping or
// wandering into another node's list; link and unlink check every neighbour
// before they write any.
class RelationshipTraversal {
public:
    explicit RelationshipTraversal(std::weak_ptr<storage::DataManager> dataManager)
        : dataManager_(std::move(dataManager)) {}

    // Active edges of the list, in list order.
    std::vector<Edge> getOutgoingEdges(std::int64_t nodeId);
    std::vector<Edge> getIncomingEdges(std::int64_t nodeId);
    // Outgoing, then incoming: a self-loop appears twice.
    std::vector<Edge> getAllEdges(std::int64_t nodeId);
    // The same for several nodes, one vector each in the given order; the lists
    // are walked side by side so that their reads overlap.
    std::vector<std::vector<Edge>> getOutgoingEdges(const std::vector<std::int64_t> &nodeIds);
    std::vector<std::vector<Edge>> getIncomingEdges(const std::vector<std::int64_t> &nodeIds);
    std::vector<std::vector<Edge>> getAllEdges(const std::vector<std::int64_t> &nodeIds);

    // Checks that both end nodes exist, then records the edge (recordEdge) and
    // puts it at the head of its source's outgoing and its target's incoming
    // list, and writes it. A missing end fails before anything is written;
    // with the data manager gone the edge is only recorded.
    void linkEdge(Edge &edge, const std::function<void()> &recordEdge);
    // Takes the edge (its current record) out of both lists and zeroes its four
    // list fields in the given object only; the edge itself is not written.
    void unlinkEdge(Edge &edge);

private:
    enum class Direction { Outgoing, Incoming };

    std::vector<std::vector<Edge>> walk(storage::DataManager &dm, const std::vector<std::int64_t> &nodeIds,
                                        Direction direction);
    // Checks the edge's neighbours in one list; with apply, also rewrites them.
    void unlinkFrom(storage::DataManager &dm, const Edge &edge, Direction direction, bool apply);

    std::weak_ptr<storage::DataManager> dataManager_;
};

} // namespace graph::traversal
