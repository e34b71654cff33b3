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

// One pending insertion for PropertyIndex::insertBatch.
struct PropertyIndexEntry {
    PropertyValue value;
    std::string key;
    std::int64_t entityId = 0;
};

// Value -> ids per registered property key of one entity kind, plus composite
// (multi-key) lookups. A key has one B+tree per kind of value it holds, in the
// tree manager of that kind (BOOLEAN, INTEGER, DOUBLE, STRING, DATE, DATETIME,
// DURATION: one manager per kind, shared by all keys), so a key holding
// integers and dates is found by one descent for either. Lists and maps go to
// a further tree per key in the STRING manager, keyed by a text that equal
// values share (containerKeyText); its ids are candidates the caller checks
// against the stored value. The first indexed BOOLEAN, INTEGER, DOUBLE or
// STRING fixes the key's recorded type, kept for the file's sake. Null
// equals nothing and is never indexed; NaN equals nothing either, but is
// keyed after +infinity in the DOUBLE tree, since it passes any numeric range
// (NaN >= 1 and NaN <= 1 both hold). Files of older builds flag a key
// that met a value they kept out of its trees (a second kind, a temporal) as
// unindexed, and every key of theirs lacks its NaN entries: such a key is
// answered from scans until it is built again (keysToRebuild).
// Owned by the entity kind's index set. Locking: the data layer's gate first
// (see enterDataGate) in every write, lookup and reload, then one reader/writer
// lock, taken before the trees' locks; writes defer the automatic flush until
// it is released. What changes the persisted state itself (a save, a reload,
// dropIndex) takes a state lock between the gate and that lock: a save copies
// the state under the reader/writer lock and writes it after releasing it, so
// no index lock is held while system state is written, and the state lock
// keeps an older copy from being written after a newer one or after a drop.
// Changed roots, types and definitions reach system state at the next save or
// read-write commit (DerivedStateSync); after a rollback everything is
// reloaded from system state at the next call.
//
// System state (every entry an INTEGER map unless noted, written whole):
//   <prefix>.string_roots / .int_roots / .double_roots / .bool_roots  key -> root
//   <prefix>.container_roots  key -> root of its list and map tree (STRING keys)
//   <prefix>.date_roots / .datetime_roots / .duration_roots  key -> root
//   <prefix>.key_types        key -> PropertyType tag (0: no value indexed yet),
//                             | 0x100 once its DOUBLE tree keys NaN (a key
//                             without it is built again when opened)
//   <prefix>.composite_roots  definition name -> root
//   <prefix>.composite_defs   STRING map, definition name -> itself ("a,b,c")
//   <prefix>.composite_key_forms  definition name -> key form of its tree (1:
//                             map entries in key order; absent: hash order)
//   <prefix>.unindexed_keys   key -> 1 for keys an older build left values of
//                             out of their trees (this build writes only
//                             those it has not built again yet)
class PropertyIndex {
public:
    PropertyIndex(const std::shared_ptr<storage::DataManager> &dataManager,
                  std::shared_ptr<storage::state::SystemStateManager> stateManager, std::int32_t indexType,
                  std::string prefix);
    ~PropertyIndex();

    PropertyIndex(const PropertyIndex &) = delete;
    PropertyIndex &operator=(const PropertyIndex &) = delete;

    bool hasKey(const std::string &key) const;
    // A file of an older build flagged the key as holding values its trees
    // miss, or wrote it without NaN entries: its lookups are not exact and
    // must be answered from a scan.
    bool holdsUnindexedValues(const std::string &key) const;
    // The keys so flagged, in name order: they must be built again.
    std::vector<std::string> keysToRebuild() const;
    bool isEmpty() const;
    std::vector<std::string> getIndexedKeys() const;

    void addKey(const std::string &key);
    // Drops the key's trees and resets its type; it stays registered.
    void clearKey(const std::string &key);
    void dropKey(const std::string &key);
    // dropKey, then removes the state entries that became empty.
    void dropIndex(const std::string &key);

    // The key must be registered (insertBatch skips unregistered keys).
    void insert(std::int64_t entityId, const std::string &key, const PropertyValue &value);
    void insertBatch(const std::vector<PropertyIndexEntry> &entries);
    void remove(std::int64_t entityId, const std::string &key, const PropertyValue &value);

    // Exact match within the value's kind (no INTEGER/DOUBLE conversion). For a
    // list or map: every id stored under an equal value's key text, and maybe
    // others, which the caller filters out.
    std::vector<std::int64_t> findExact(const std::string &key, const PropertyValue &value) const;
    // Ids with low <= value <= high; a null bound is open. Numeric bounds
    // search the key's INTEGER and DOUBLE trees (each in value order, one
    // after the other), NaN holders included (NaN is neither below nor above
    // a number), text, date and date-time bounds the tree of their kind, no
    // bound the INTEGER, DOUBLE and STRING trees; bounds of two kinds, or of
    // another kind, or a NaN bound give an empty list.
    std::vector<std::int64_t> findRange(const std::string &key, const PropertyValue &low,
                                        const PropertyValue &high) const;

    void createCompositeIndex(const std::vector<std::string> &properties);
    bool hasCompositeIndex(const std::vector<std::string> &properties) const;
    // False when no composite tree exists, so entity events can skip reading
    // the composite definitions (stored state, decoded on every read).
    bool hasCompositeTrees() const;
    // Definitions whose tree was written in an older key form, which lookups
    // of this build would miss: they must be built again.
    std::vector<std::vector<std::string>> compositeIndexesToRebuild() const;
    // Drops the definition and its tree; nothing when there is none.
    void dropCompositeIndex(const std::vector<std::string> &properties);
    void insertComposite(std::int64_t entityId, const std::vector<std::string> &properties,
                         const std::vector<PropertyValue> &values);
    void removeComposite(std::int64_t entityId, const std::vector<std::string> &properties,
                         const std::vector<PropertyValue> &values);
    std::vector<std::int64_t> findComposite(const std::vector<std::string> &properties,
                                            const std::vector<PropertyValue> &values) const;

    void saveState() const;

    // "a,b,c"
    static std::string joinPropertyNames(const std::vector<std::string> &properties);
    // Text forms of the values separated by one NUL byte.
    static PropertyValue makeCompositeKey(const std::vector<PropertyValue> &values);
    // The key of a list or map in its key's container tree: values equal
    // under = (1 and 1.0 alike, map entries in any order) share one text.
    static std::string containerKeyText(const PropertyValue &value);

private:
    using RootMap = std::unordered_map<std::string, std::int64_t>;

    // Tag under which value is indexed (the LIST tag for lists and maps), 0
    // for null.
    static std::uint8_t indexableTag(const PropertyValue &value);
    // The value as its tree keys it.
    static PropertyValue treeKey(const PropertyValue &value, std::uint8_t tag);
    // Throw std::invalid_argument for a tag without a tree.
    IndexTreeManager &treeFor(std::uint8_t tag) const;
    RootMap &rootMapFor(std::uint8_t tag);
    const RootMap &rootMapFor(std::uint8_t tag) const;
    // Both require the lock held.
    void dropKeyLocked(const std::string &key);
    std::int64_t compositeRoot(const std::string &name) const;
    // Requires the lock held exclusively.
    void loadStateLocked();
    // Reloads from system state once a rollback discarded the pending changes.
    void refreshIfDiscarded() const;
    // Requires the lock held exclusively: the persisted form changed.
    void markChanged();
    // Require the lock held exclusively. admitLocked records what storing a
    // value of the tag under the key means for the key's type and returns the
    // tag, 0 when the key is not registered.
    std::uint8_t admitLocked(const std::string &key, std::uint8_t tag);
    // The key's root in the tag's tree, created when missing.
    std::int64_t &rootLocked(std::uint8_t tag, const std::string &key);

    std::weak_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<storage::state::SystemStateManager> stateManager_;
    std::shared_ptr<IndexTreeManager> stringTree_;
    std::shared_ptr<IndexTreeManager> intTree_;
    std::shared_ptr<IndexTreeManager> doubleTree_;
    std::shared_ptr<IndexTreeManager> boolTree_;
    std::shared_ptr<IndexTreeManager> dateTree_;
    std::shared_ptr<IndexTreeManager> dateTimeTree_;
    std::shared_ptr<IndexTreeManager> durationTree_;
    mutable std::mutex stateMutex_;
    mutable std::shared_mutex lock_;
    std::string prefix_;
    RootMap stringRoots_;
    RootMap intRoots_;
    RootMap doubleRoots_;
    RootMap boolRoots_;
    RootMap containerRoots_;
    RootMap dateRoots_;
    RootMap dateTimeRoots_;
    RootMap durationRoots_;
    std::unordered_map<std::string, std::uint8_t> keyTypes_;
    std::vector<std::string> indexedKeys_;
    std::shared_ptr<IndexTreeManager> compositeTree_;
    RootMap compositeRoots_;
    RootMap compositeForms_;
    std::unordered_map<std::string, std::vector<std::string>> compositeDefinitions_;
    std::unordered_map<std::string, std::int64_t> unindexedKeys_;
    // The unindexed-keys state entry exists and must be removed once empty.
    // Both guarded by stateMutex_ (set without it only before the object is
    // shared).
    mutable bool unindexedStateWritten_ = false;
    // One bit per other state entry known to exist, so that a map that became
    // empty removes its entry instead of leaving dropped roots to the next load.
    mutable unsigned writtenEntries_ = 0;
    std::shared_ptr<storage::DerivedStateSync> sync_;
};

} // namespace graph::query::indexes
