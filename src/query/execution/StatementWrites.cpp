/*
 * Keeps a per-thread pointer to the set of entities the running write statement has changed, and
 * answers property reads from storage where a row's copy may be stale. Writers note an entity
 * after changing it, and noting a property or label write also outdates the cached stored map. A
 * read looks first at the maps shown as pending, then at the noted ids, and goes to the
 * DataManager only for a noted id; null tells the reader to use its own copy. With no set
 * installed, notes are dropped and queries answer false or null.
 */
#include "query/execution/StatementWrites.hpp"

#include "storage/data/DataManager.hpp"

#include <atomic>
#include <stdexcept>

namespace graph::query::execution {

namespace {

thread_local StatementWrites *tlsWrites = nullptr;

// Starts at 1 because serial 0 marks a cache slot that was never filled.
std::atomic<uint64_t> nextSerial{1};

// The last stored map read on this thread: a RETURN of several properties of
// one written entity decodes its record once.
struct CachedMap {
    uint64_t serial = 0;
    uint64_t writes = 0;
    bool edge = false;
    int64_t id = 0;
    // A miss is cached as well, so repeated reads of an entity that is gone do not return to
    // storage.
    bool found = false;
    PropertyMap properties;
};

thread_local CachedMap tlsCached;

} // namespace

// Relaxed order is enough, since serials only have to differ and no other data is published
// through the counter.
StatementWrites::StatementWrites(storage::DataManager &data)
    : data_(&data), serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

StatementWrites *StatementWrites::current() { return tlsWrites; }

void StatementWrites::install(StatementWrites *set) { tlsWrites = set; }

void StatementWrites::noteNode(int64_t id) {
    if (StatementWrites *set = tlsWrites) {
        set->nodes_.insert(id);
        // Lets readers skip the set lookup as long as no node was noted.
        set->anyNode_ = true;
        // Outdates the map cached for this statement on any thread, even if it belongs to another
        // entity.
        ++set->writes_;
    }
}

void StatementWrites::noteEdge(int64_t id) {
    if (StatementWrites *set = tlsWrites) {
        set->edges_.insert(id);
        set->anyEdge_ = true;
        ++set->writes_;
    }
}

void StatementWrites::noteDeletedNode(int64_t id) {
    if (StatementWrites *set = tlsWrites) {
        set->deletedNodes_.insert(id);
        set->anyDeleted_ = true;
    }
}

void StatementWrites::noteDeletedEdge(int64_t id) {
    if (StatementWrites *set = tlsWrites) {
        set->deletedEdges_.insert(id);
        set->anyDeleted_ = true;
    }
}

bool StatementWrites::deletedNode(int64_t id) {
    const StatementWrites *set = tlsWrites;
    // One flag serves nodes and edges, so after an edge deletion a node check does go on to its
    // set.
    return set != nullptr && set->anyDeleted_ && set->deletedNodes_.contains(id);
}

bool StatementWrites::deletedEdge(int64_t id) {
    const StatementWrites *set = tlsWrites;
    return set != nullptr && set->anyDeleted_ && set->deletedEdges_.contains(id);
}

namespace {

[[noreturn]] void refuseRead(const char *kind, const std::string &variable) {
    // An element read without a name (nodes(p)[0].k) is named by what it is.
    const std::string holder = variable.empty() ? std::string("A path element") : "Variable `" + variable + "`";
    throw std::runtime_error(holder + " holds " + kind +
                             " that was deleted in this statement: its properties and labels cannot be read");
}

} // namespace

void StatementWrites::refuseDeletedNodeRead(int64_t id, const std::string &variable) {
    if (deletedNode(id))
        refuseRead("a node", variable);
}

void StatementWrites::refuseDeletedEdgeRead(int64_t id, const std::string &variable) {
    if (deletedEdge(id))
        refuseRead("a relationship", variable);
}

bool StatementWrites::wroteAny() {
    const StatementWrites *set = tlsWrites;
    // Held changes count: reads of their entities must see them.
    return set != nullptr && (set->anyNode_ || set->anyEdge_ || !set->pending_.empty());
}

void StatementWrites::showPending(bool edge, int64_t id, const PropertyMap *map) {
    StatementWrites *set = tlsWrites;
    if (set == nullptr)
        return;
    // Removing the old entry first keeps at most one per entity; with a null map the removal is
    // the whole effect.
    std::erase_if(set->pending_, [&](const Pending &shown) { return shown.edge == edge && shown.id == id; });
    if (map != nullptr)
        set->pending_.push_back(Pending{edge, id, map});
}

const PropertyMap *StatementWrites::pending(bool edge, int64_t id) const {
    for (const Pending &shown : pending_)
        if (shown.edge == edge && shown.id == id)
            return shown.map;
    return nullptr;
}

const PropertyMap *StatementWrites::nodeProperties(int64_t id) {
    StatementWrites *set = tlsWrites;
    // Pending maps come first because a held change is newer than the stored properties and its
    // entity may not be noted yet.
    if (set != nullptr && !set->pending_.empty())
        if (const PropertyMap *map = set->pending(false, id))
            return map;
    if (set == nullptr || !set->anyNode_ || !set->nodes_.contains(id))
        return nullptr;
    return set->stored(false, id);
}

const PropertyMap *StatementWrites::edgeProperties(int64_t id) {
    StatementWrites *set = tlsWrites;
    if (set != nullptr && !set->pending_.empty())
        if (const PropertyMap *map = set->pending(true, id))
            return map;
    if (set == nullptr || !set->anyEdge_ || !set->edges_.contains(id))
        return nullptr;
    return set->stored(true, id);
}

// Reuses the thread's cached map when statement, write count, kind and id all match. Reading two
// properties of node 7 in a row loads it once; a noted write to node 9 in between forces a second
// load. The pointer leads into the cache slot, so the next load overwrites what it shows.
const PropertyMap *StatementWrites::stored(bool edge, int64_t id) {
    CachedMap &cached = tlsCached;
    if (cached.serial != serial_ || cached.writes != writes_ || cached.edge != edge || cached.id != id) {
        cached.serial = serial_;
        cached.writes = writes_;
        cached.edge = edge;
        cached.id = id;
        if (edge) {
            const Edge stored = data_->getEdge(id);
            // Id 0 or an inactive record counts as gone, and the caller then gets null.
            cached.found = stored.id != 0 && stored.active;
            cached.properties = cached.found ? data_->getEdgeProperties(id) : PropertyMap();
        } else {
            const Node stored = data_->getNode(id);
            cached.found = stored.id != 0 && stored.active;
            cached.properties = cached.found ? data_->getNodeProperties(id) : PropertyMap();
        }
    }
    return cached.found ? &cached.properties : nullptr;
}

void StatementWrites::refresh(Node &node) {
    const PropertyMap *properties = nodeProperties(node.id);
    if (properties == nullptr)
        return;
    // A non-null map proves that a set is installed, so tlsWrites can be followed. Labels come
    // from storage even when the properties come from a pending map, which holds no labels.
    const Node stored = tlsWrites->data_->getNode(node.id);
    node.labelIds = stored.labelIds;
    node.labelCount = stored.labelCount;
    node.setProperties(*properties);
}

void StatementWrites::refresh(Edge &edge) {
    if (const PropertyMap *properties = edgeProperties(edge.id))
        edge.setProperties(*properties);
}

// Scopes nest: each puts back the pointer it found, so they must end on the same thread in reverse
// order of their start.
StatementWrites::Scope::Scope(StatementWrites *set) : saved_(tlsWrites) { tlsWrites = set; }

StatementWrites::Scope::~Scope() { tlsWrites = saved_; }

} // namespace graph::query::execution
