#pragma once

#include "query/indexes/IndexTreeManager.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace graph::storage {
class DataManager;
class DerivedStateSync;
namespace state {
class SystemStateManager;
}
} // namespace graph::storage

namespace graph::query::indexes {

// Maps a node label (or an edge type) to the ids of the entities carrying it,
// in one B+tree keyed by the name as a STRING value. Persists its root and its
// enabled flag in system state under a prefix ("node.index.label" /
// "edge.index.label"). Owned by the entity kind's index set; it does not look
// at its own enabled flag, its callers do.
// Locking: the data layer's gate first (see enterDataGate) in every write,
// lookup and reload, then one reader/writer lock, taken before the tree's lock;
// writes also defer the automatic flush until the lock is released. What
// changes the persisted state itself (a save, a reload, enable, drop) takes a
// state lock between the gate and that lock: a save copies the state under the
// reader/writer lock and writes it after releasing it, so no index lock is held
// while system state is written, and the state lock keeps an older copy from
// being written after a newer one or after a drop.
// A changed root reaches system state at the next save or read-write commit
// (DerivedStateSync); after a rollback the root and flag are reloaded from
// system state at the next call.
//
// System state:
//   <prefix>         "rootId"  INTEGER  written by saveState when a tree exists
//   <prefix>.config  "enabled" BOOLEAN  written by enable and saveState
class LabelIndex {
public:
    LabelIndex(const std::shared_ptr<storage::DataManager> &dataManager,
               std::shared_ptr<storage::state::SystemStateManager> stateManager, std::int32_t indexType,
               std::string prefix);
    ~LabelIndex();

    LabelIndex(const LabelIndex &) = delete;
    LabelIndex &operator=(const LabelIndex &) = delete;

    void add(std::int64_t entityId, const std::string &label);
    void addBatch(const std::unordered_map<std::string, std::vector<std::int64_t>> &labelToIds);
    // A pair that is not filed changes nothing.
    void remove(std::int64_t entityId, const std::string &label);
    std::vector<std::int64_t> find(const std::string &label) const;

    // Drops the tree; the flag and the persisted state stay.
    void clear();
    // Sets the flag and persists it at once.
    void enable();
    // Drops the tree, clears the flag and removes both state entries.
    void drop();

    bool isEnabled() const;
    std::int64_t getRootId() const;
    void saveState() const;

private:
    // Requires the lock held exclusively.
    void loadStateLocked();
    void ensureRoot();
    // Reloads from system state once a rollback discarded the pending changes.
    void refreshIfDiscarded() const;
    // Requires the lock held exclusively; marks the state changed when the
    // root moved since `before`.
    void noteRoot(std::int64_t before);

    std::weak_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<storage::state::SystemStateManager> stateManager_;
    std::shared_ptr<IndexTreeManager> tree_;
    mutable std::mutex stateMutex_;
    mutable std::shared_mutex lock_;
    std::int64_t rootId_ = 0;
    bool enabled_ = false;
    std::string prefix_;
    // The root the state entry holds (0: none), so that a root dropped to 0
    // removes the stale entry instead of leaving it to a later load. Guarded
    // by stateMutex_ (set without it only before the object is shared).
    mutable std::int64_t persistedRoot_ = 0;
    std::shared_ptr<storage::DerivedStateSync> sync_;
};

} // namespace graph::query::indexes
