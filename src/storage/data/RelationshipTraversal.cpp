#include "storage/data/RelationshipTraversal.hpp"

#include "storage/data/DataManager.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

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

// Walks the lists of count nodes into out[0..count). Each list is a chain of
// dependent reads; going round all of them one record at a time, with every
// next record asked for ahead, lets the memory waits of the lists overlap.
void walkSideBySide(storage::DataManager &dm, const std::int64_t *nodeIds, std::size_t count, const ListFields &list,
                    std::vector<Edge> *out) {
    struct Cursor {
        std::int64_t current = 0;
        // Brent's cycle check: a marker that jumps ahead at doubling distances
        // finds any loop within twice its reach, without a set of visited ids.
        std::int64_t marker = 0;
        std::size_t power = 1, sinceMarker = 0;
    };
    const bool several = count > 1;
    // A lone list gains nothing from reading ahead; its empty hints read as usual.
    std::vector<storage::SlotHint> hints(count);
    if (several)
        for (std::size_t i = 0; i < count; ++i)
            hints[i] = dm.prefetchSlot<Node>(nodeIds[i]);
    std::vector<Cursor> cursors(count);
    std::size_t unfinished = 0;
    for (std::size_t i = 0; i < count; ++i)
        if ((cursors[i].current = dm.getNode(nodeIds[i], hints[i]).*list.head) != 0)
            ++unfinished;
    while (unfinished > 0) {
        if (several)
            for (std::size_t i = 0; i < count; ++i)
                if (cursors[i].current != 0)
                    hints[i] = dm.prefetchSlot<Edge>(cursors[i].current);
        for (std::size_t i = 0; i < count; ++i) {
            Cursor &cursor = cursors[i];
            if (cursor.current == 0)
                continue;
            const std::int64_t nodeId = nodeIds[i];
            if (cursor.current == cursor.marker)
                throw std::runtime_error(std::string("Cycle detected in ") + list.name +
                                         " edges linked-list for node " + std::to_string(nodeId));
            if (++cursor.sinceMarker == cursor.power) {
                cursor.marker = cursor.current;
                cursor.power *= 2;
                cursor.sinceMarker = 0;
            }
            Edge edge = dm.getEdge(cursor.current, hints[i]);
            // A link to a missing edge ends the list.
            if (edge.id == 0) {
                cursor.current = 0;
            } else {
                if (edge.*list.owner != nodeId)
                    corrupt(list, nodeId,
                            "edge " + std::to_string(cursor.current) + " belongs to node " +
                                std::to_string(edge.*list.owner));
                cursor.current = edge.*list.next;
                if (edge.active)
                    out[i].push_back(std::move(edge));
            }
            if (cursor.current == 0)
                --unfinished;
        }
    }
}

} // namespace

std::vector<Edge> RelationshipTraversal::getOutgoingEdges(std::int64_t nodeId) {
    return std::move(getOutgoingEdges(std::vector<std::int64_t>{nodeId}).front());
}

std::vector<Edge> RelationshipTraversal::getIncomingEdges(std::int64_t nodeId) {
    return std::move(getIncomingEdges(std::vector<std::int64_t>{nodeId}).front());
}

std::vector<Edge> RelationshipTraversal::getAllEdges(std::int64_t nodeId) {
    return std::move(getAllEdges(std::vector<std::int64_t>{nodeId}).front());
}

std::vector<std::vector<Edge>> RelationshipTraversal::getOutgoingEdges(const std::vector<std::int64_t> &nodeIds) {
    const auto dm = dataManager_.lock();
    return dm ? walk(*dm, nodeIds, Direction::Outgoing) : std::vector<std::vector<Edge>>(nodeIds.size());
}

std::vector<std::vector<Edge>> RelationshipTraversal::getIncomingEdges(const std::vector<std::int64_t> &nodeIds) {
    const auto dm = dataManager_.lock();
    return dm ? walk(*dm, nodeIds, Direction::Incoming) : std::vector<std::vector<Edge>>(nodeIds.size());
}

std::vector<std::vector<Edge>> RelationshipTraversal::getAllEdges(const std::vector<std::int64_t> &nodeIds) {
    const auto dm = dataManager_.lock();
    if (!dm)
        return std::vector<std::vector<Edge>>(nodeIds.size());
    std::vector<std::vector<Edge>> result = walk(*dm, nodeIds, Direction::Outgoing);
    std::vector<std::vector<Edge>> incoming = walk(*dm, nodeIds, Direction::Incoming);
    for (std::size_t i = 0; i < nodeIds.size(); ++i)
        result[i].insert(result[i].end(), std::make_move_iterator(incoming[i].begin()),
                         std::make_move_iterator(incoming[i].end()));
    return result;
}

std::vector<std::vector<Edge>>
RelationshipTraversal::walk(storage::DataManager &dm, const std::vector<std::int64_t> &nodeIds, Direction direction) {
    const ListFields &list = direction == Direction::Outgoing ? kOutgoing : kIncoming;
    std::vector<std::vector<Edge>> result(nodeIds.size());
    // Enough lists to overlap many memory waits, few enough that the records
    // asked for ahead are still in cache when they are read.
    constexpr std::size_t kSideBySide = 32;
    for (std::size_t first = 0; first < nodeIds.size(); first += kSideBySide)
        walkSideBySide(dm, nodeIds.data() + first, std::min(kSideBySide, nodeIds.size() - first), list,
                       result.data() + first);
    return result;
}

namespace {

// One end of an edge about to be linked: its node and the list's current head.
struct ListEnd {
    Node node;
    Edge head; // id 0: the list is empty (or already starts at the edge)
};

ListEnd readEnd(storage::DataManager &dm, const Edge &edge, const ListFields &list) {
    ListEnd end;
    end.node = dm.getNode(edge.*list.owner);
    // An edge at a missing node would sit in no list of that end, and the
    // node's id, once reused, would take it for its own.
    if (end.node.id == 0 || !end.node.active)
        throw std::runtime_error("Cannot create relationship " + std::to_string(edge.id) + ": its " +
                                 (&list == &kOutgoing ? "start" : "end") + " node " +
                                 std::to_string(edge.*list.owner) + " does not exist");
    const std::int64_t oldHead = end.node.*list.head;
    if (oldHead == 0 || oldHead == edge.id)
        return end;
    end.head = dm.getEdge(oldHead);
    if (end.head.id == 0 || end.head.*list.owner != end.node.id || end.head.*list.prev != 0)
        corrupt(list, end.node.id, "head edge " + std::to_string(oldHead) + " is not the start of its list");
    return end;
}

} // namespace

void RelationshipTraversal::linkEdge(Edge &edge, const std::function<void()> &recordEdge) {
    const auto dm = dataManager_.lock();
    if (!dm) {
        recordEdge();
        return;
    }
    // Both ends and list heads are checked before anything is written.
    ListEnd out = readEnd(*dm, edge, kOutgoing);
    ListEnd in = readEnd(*dm, edge, kIncoming);
    recordEdge();
    const auto join = [&](ListEnd &end, const ListFields &list) {
        if (end.head.id != 0) {
            edge.*list.next = end.head.id;
            end.head.*list.prev = edge.id;
            dm->relinkEdge(end.head);
        }
        end.node.*list.head = edge.id;
        dm->relinkNode(end.node);
    };
    join(out, kOutgoing);
    // The incoming end is read again when the outgoing update wrote one of its
    // records: a self-loop's node, or an edge heading both lists.
    if (edge.targetNodeId == edge.sourceNodeId || (in.head.id != 0 && in.head.id == out.head.id))
        in = readEnd(*dm, edge, kIncoming);
    join(in, kIncoming);
    dm->relinkEdge(edge);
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
            dm.relinkEdge(p);
        }
    } else {
        Node node = dm.getNode(nodeId);
        if (node.id != 0) {
            if (node.*list.head != edge.id)
                corrupt(list, nodeId, "edge " + std::to_string(edge.id) + " is not its head");
            if (apply) {
                node.*list.head = next;
                dm.relinkNode(node);
            }
        }
    }
    if (next != 0) {
        Edge n = dm.getEdge(next);
        if (n.id == 0 || n.*list.owner != nodeId || n.*list.prev != edge.id)
            corrupt(list, nodeId, "edge " + std::to_string(next) + " does not follow edge " + std::to_string(edge.id));
        if (apply) {
            n.*list.prev = prev;
            dm.relinkEdge(n);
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
