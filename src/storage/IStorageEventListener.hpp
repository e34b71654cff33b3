#pragma once

#include <cstdint>
#include <unordered_map>

namespace graph::storage {

// Old id -> new id of every node and edge that one compaction moved.
struct RenumberedEntities {
    std::unordered_map<std::int64_t, std::int64_t> nodes;
    std::unordered_map<std::int64_t, std::int64_t> edges;

    bool empty() const { return nodes.empty() && edges.empty(); }
};

// Implemented by components that must put their in-memory state into entities
// before a flush saves (the index layer persists its roots). FileStorage calls
// onStorageFlush on the flushing thread, at the start of every flush, with its
// listener mutex held: a listener must not register listeners from inside it.
class IStorageEventListener {
public:
    virtual ~IStorageEventListener() = default;
    virtual void onStorageFlush() = 0;

    // Called inside a compaction, on the compacting thread, once the records
    // sit at their new ids and before the pass ends: whatever the listener
    // files under node or edge ids it re-files now, through the DataManager's
    // pending changes, which the pass saves with its moves. Nothing else runs
    // meanwhile (no transaction, no other flush). A throw undoes the pass.
    virtual void onEntitiesRenumbered(const RenumberedEntities &) {}
};

} // namespace graph::storage
