#include "storage/data/RelationshipTraversal.hpp"

#include "storage/data/DataManager.hpp"

#include <stdexcept>
#include <string>
#include <unordered_set>

namespace graph::traversal {

namespace {

// Field access by list, so the two lists share one body.
struct ListFields {
    const char *name;
    std::int64_t Node::*head;
    std::int64_t Edge::*owner;
    std::int64_t Edge::*next;
    std::int64_t Edge::*prev;
};

constexpr ListFields kOutgoing{"outgoing", &Node::firstOutEdgeId, &Edge::sourceNodeId, &Edge::nextOutEdgeId,
                               &Edge::prevOutEdgeId};
constexpr ListFields kIncoming{"incoming", &Node::firstInEdgeId, &Edge::targetNodeId, &Edge::nextInEdgeId,
                               &Edge::prevInEdgeId};

[[noreturn]] void corrupt(const ListFields &list, std::int64_t nodeId, const std::string &what) {
    throw std::runtime_error(std::string("Corrupt ") + list.name + " edges linked-list for node " +
                             std::to_string(nodeId) + ": " + what);
}

} // namespace

std::vector<Edge> RelationshipTraversal::getOutgoingEdges(std::int64_t nodeId) {
    const auto dm = dataManager_.lock();
    return dm ? walk(*dm, nodeId, Direction::Outgoing) : std::vector<Edge>{};
}

std::vector<Edge> RelationshipTraversal::getIncomingEdges(std::int64_t nodeId) {
    const auto dm = dataManager_.lock();
    return dm ? walk(*dm, nodeId, Direction::Incoming) : std::vector<Edge>{};
}

std::vector<Edge> RelationshipTraversal::getAllEdges(std::int64_t nodeId) {
    const auto dm = dataManager_.lock();
    if (!dm)
        return {};
    std::vector<Edge> result = walk(*dm, nodeId, Direction::Outgoing);
    std::vector<Edge> incoming = walk(*dm, nodeId, Direction::Incoming);
    result.insert(result.end(), std::make_move_iterator(incoming.begin()), std::make_move_iterator(incoming.end()));
    return result;
}

std::vector<Edge> RelationshipTraversal::walk(storage::DataManager &dm, std::int64_t nodeId, Direction direction) {
    const ListFields &list = direction == Direction::Outgoing ? kOutgoing : kIncoming;
    std::vector<Edge> result;
    std::unordered_set<std::int64_t> visited;
    std::int64_t current = dm.getNode(nodeId).*list.head;
    while (current != 0) {
        if (!visited.insert(current).second)
            throw std::runtime_error(std::string("Cycle detected in ") + list.name + " edges linked-list for node " +
                                     std::to_string(nodeId));
        Edge edge = dm.getEdge(current);
        // A link to a missing edge ends the list.
        if (edge.id == 0)
            break;
        if (edge.*list.owner != nodeId)
            corrupt(list, nodeId,
                    "edge " + std::to_string(current) + " belongs to node " + std::to_string(edge.*list.owner));
        current = edge.*list.next;
        if (edge.active)
            result.push_back(std::move(edge));
    }
    return result;
}

namespace {

// One end of an edge about to be linked: its node and the list's current head.
struct ListEnd {
    Node node; // id 0: the end node does not exist and has no list
    Edge head; // id 0: the list is empty (or already starts at the edge)
};

ListEnd readEnd(storage::DataManager &dm, const Edge &edge, const ListFields &list) {
    ListEnd end;
    end.node = dm.getNode(edge.*list.owner);
    if (end.node.id == 0)
        return end;
    const std::int64_t oldHead = end.node.*list.head;
    if (oldHead == 0 || oldHead == edge.id)
        return end;
    end.head = dm.getEdge(oldHead);
    if (end.head.id == 0 || end.head.*list.owner != end.node.id || end.head.*list.prev != 0)
        corrupt(list, end.node.id, "head edge " + std::to_string(oldHead) + " is not the start of its list");
    return end;
}

} // namespace

void RelationshipTraversal::linkEdge(Edge &edge) {
    const auto dm = dataManager_.lock();
    if (!dm)
        return;
    // Both list heads are checked before anything is written.
    ListEnd out = readEnd(*dm, edge, kOutgoing);
    ListEnd in = readEnd(*dm, edge, kIncoming);
    const auto join = [&](ListEnd &end, const ListFields &list) {
        if (end.node.id == 0)
            return;
        if (end.head.id != 0) {
            edge.*list.next = end.head.id;
            end.head.*list.prev = edge.id;
            dm->updateEdge(end.head);
        }
        end.node.*list.head = edge.id;
        dm->updateNode(end.node);
    };
    join(out, kOutgoing);
    // The incoming end is read again when the outgoing update wrote one of its
    // records: a self-loop's node, or an edge heading both lists.
    if (edge.targetNodeId == edge.sourceNodeId || (in.head.id != 0 && in.head.id == out.head.id))
        in = readEnd(*dm, edge, kIncoming);
    join(in, kIncoming);
    dm->updateEdge(edge);
}

void RelationshipTraversal::unlinkFrom(storage::DataManager &dm, const Edge &edge, Direction direction, bool apply) {
    const ListFields &list = direction == Direction::Outgoing ? kOutgoing : kIncoming;
    const std::int64_t nodeId = edge.*list.owner;
    const std::int64_t prev = edge.*list.prev;
    const std::int64_t next = edge.*list.next;
    // Each neighbour must point back at the edge; otherwise the edge is not where
    // its fields say, and rewriting the neighbours would cut someone else's list.
    if (prev != 0) {
        Edge p = dm.getEdge(prev);
        if (p.id == 0 || p.*list.owner != nodeId || p.*list.next != edge.id)
            corrupt(list, nodeId, "edge " + std::to_string(prev) + " does not precede edge " + std::to_string(edge.id));
        if (apply) {
            p.*list.next = next;
            dm.updateEdge(p);
        }
    } else {
        Node node = dm.getNode(nodeId);
        if (node.id != 0) {
            if (node.*list.head != edge.id)
                corrupt(list, nodeId, "edge " + std::to_string(edge.id) + " is not its head");
            if (apply) {
                node.*list.head = next;
                dm.updateNode(node);
            }
        }
    }
    if (next != 0) {
        Edge n = dm.getEdge(next);
        if (n.id == 0 || n.*list.owner != nodeId || n.*list.prev != edge.id)
            corrupt(list, nodeId, "edge " + std::to_string(next) + " does not follow edge " + std::to_string(edge.id));
        if (apply) {
            n.*list.prev = prev;
            dm.updateEdge(n);
        }
    }
}

void RelationshipTraversal::unlinkEdge(Edge &edge) {
    const auto dm = dataManager_.lock();
    if (!dm)
        return;
    // Both lists are checked before anything is written.
    for (bool apply : {false, true}) {
        unlinkFrom(*dm, edge, Direction::Outgoing, apply);
        unlinkFrom(*dm, edge, Direction::Incoming, apply);
    }
    edge.nextOutEdgeId = 0;
    edge.prevOutEdgeId = 0;
    edge.nextInEdgeId = 0;
    edge.prevInEdgeId = 0;
}

} // namespace graph::traversal
