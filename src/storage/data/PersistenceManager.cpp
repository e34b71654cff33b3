/*
 * Keeps entity changes in memory until a save takes them, in one store per entity type, each with
 * its own reader/writer lock. Changes land in the dirty map; collectFlushSnapshot moves them into
 * the caller's snapshot and keeps a pointer to its maps, so lookups try dirty first and the
 * entries under save second. A save ends with clearFlushed, which forgets those entries, or
 * returnCollected, which keeps them for the next collect to merge beneath newer changes. Outside a
 * transaction, upserts also run the flush callback once the counts reach a threshold.
 */
#include "storage/data/PersistenceManager.hpp"

#include "core/Logger.hpp"
#include "storage/data/AutoFlushDeferral.hpp"
#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/FlushSnapshot.hpp"

#include <algorithm>

namespace graph::storage {

namespace {

// Dereferences the entity unchecked; upsertDirty calls it only after testing the pointer.
template <typename T>
std::int64_t idOf(const DirtyEntry<T> &entry) {
    return entry.entity->id;
}

// Runs fn.template operator()<T>() for the six entity types, nodes first.
template <typename Fn>
void forEachType(Fn &&fn) {
    fn.template operator()<Node>();
    fn.template operator()<Edge>();
    fn.template operator()<Property>();
    fn.template operator()<Blob>();
    fn.template operator()<Index>();
    fn.template operator()<State>();
}

} // namespace

PersistenceManager::PersistenceManager() = default;
PersistenceManager::~PersistenceManager() = default;

// A specialisation has to be declared before the first use that would instantiate the general
// template, so these stand ahead of the methods that call store.
template <>
PersistenceManager::TypeStore<Node> &PersistenceManager::store<Node>() {
    return nodes_;
}
template <>
PersistenceManager::TypeStore<Edge> &PersistenceManager::store<Edge>() {
    return edges_;
}
template <>
PersistenceManager::TypeStore<Property> &PersistenceManager::store<Property>() {
    return properties_;
}
template <>
PersistenceManager::TypeStore<Blob> &PersistenceManager::store<Blob>() {
    return blobs_;
}
template <>
PersistenceManager::TypeStore<Index> &PersistenceManager::store<Index>() {
    return indexes_;
}
template <>
PersistenceManager::TypeStore<State> &PersistenceManager::store<State>() {
    return states_;
}

// An id can be in both maps: collected for a save, then changed again. The dirty entry is the
// newer one, so it is looked up first. The returned copy shares the image, which stays unchanged
// after the lock is gone because upsertUpdate overwrites only images nobody else holds.
template <typename T>
std::optional<DirtyEntry<T>> PersistenceManager::getDirtyInfo(std::int64_t id) const {
    const auto &s = store<T>();
    std::shared_lock lock(s.lock);
    if (auto it = s.dirty.find(id); it != s.dirty.end())
        return it->second;
    const auto &saving = s.savingEntries();
    if (auto it = saving.find(id); it != saving.end())
        return it->second;
    return std::nullopt;
}

template <typename T>
bool PersistenceManager::isPending(std::int64_t id) const {
    const auto &s = store<T>();
    std::shared_lock lock(s.lock);
    return s.dirty.count(id) != 0 || s.savingEntries().count(id) != 0;
}

// Both bounds are inclusive. The scan visits every pending entry of the type, so its cost follows
// the number of pending changes and not the width of the range.
template <typename T>
std::vector<std::int64_t> PersistenceManager::pendingIdsInRange(std::int64_t startId, std::int64_t endId) const {
    std::vector<std::int64_t> ids;
    const auto &s = store<T>();
    {
        std::shared_lock lock(s.lock);
        for (const auto *map : {&s.dirty, &s.savingEntries()})
            for (const auto &[id, entry] : *map)
                if (id >= startId && id <= endId)
                    ids.push_back(id);
    }
    // The maps are unordered and may share ids: with 5 and 9 dirty, 5 and 7 under save and the
    // range 5 to 8, ids holds 5 twice and 7 once, and the result is 5, 7.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

template <typename T>
void PersistenceManager::upsertDirty(const DirtyEntry<T> &entry) {
    if (entry.entity) {
        auto &s = store<T>();
        std::unique_lock lock(s.lock);
        // Must come before the insert: the journal needs the entry as it was, or a statement
        // rollback would restore the new one.
        s.remember(idOf(entry));
        s.dirty.insert_or_assign(idOf(entry), entry);
        s.refreshCount();
    }
    // Runs after the store's lock is released, since a callback that collects a snapshot takes the
    // same lock exclusively. An entry without an entity stores nothing but still gets this check.
    if (!inTransaction())
        checkAndTriggerAutoFlush();
}

template <typename T>
void PersistenceManager::upsertDirtyBatch(const std::vector<T> &entities, EntityChangeType type) {
    if (entities.empty())
        return;
    auto &s = store<T>();
    {
        // Grown geometrically: reserving just the batch's room would rehash the
        // whole map every few batches of a bulk load streamed in batches.
        std::unique_lock lock(s.lock);
        // With 10000 entries held and 100 arriving, wanted is 10100; if the buckets cannot take
        // that, room is made for 20000. With 50 held and 100 arriving, the batch decides and room
        // is made for 150.
        const std::size_t wanted = s.dirty.size() + entities.size();
        if (static_cast<double>(wanted) > static_cast<double>(s.dirty.bucket_count()) * s.dirty.max_load_factor())
            s.dirty.reserve(std::max(wanted, 2 * s.dirty.size()));
    }
    for (const T &entity : entities) {
        {
            // One lock per entity, so readers interleave with a long batch.
            std::unique_lock lock(s.lock);
            s.remember(entity.id);
            s.dirty.insert_or_assign(entity.id, DirtyEntry<T>(type, entity));
            s.refreshCount();
        }
        // Checked inside the loop so that a huge batch does not pile up far beyond the threshold.
        // A save may therefore take the first part of a batch while the rest is still being added,
        // unless a transaction is open.
        if (totalCount() >= kAutoFlushThreshold && !inTransaction())
            checkAndTriggerAutoFlush();
    }
    if (!inTransaction())
        checkAndTriggerAutoFlush();
}

template <typename T>
void PersistenceManager::upsertUpdate(const T &entity) {
    auto &s = store<T>();
    {
        std::unique_lock lock(s.lock);
        // Before the lookup: a journaled image is shared, so it is not overwritten in place.
        s.remember(entity.id);
        if (const auto it = s.dirty.find(entity.id); it != s.dirty.end()) {
            DirtyEntry<T> &entry = it->second;
            // An entity added and then changed before a save is still an addition, so ADDED stays;
            // any other type becomes UPDATED.
            if (entry.changeType != EntityChangeType::ADDED)
                entry.changeType = EntityChangeType::UPDATED;
            // Every holder outside this map (a snapshot, a reader's copy) took
            // its reference under this lock, so a count of one cannot grow while
            // it is held. The fence orders a reader's last use of the image, which
            // ended with its release of the count, before the overwrite. Images
            // are made non-const (DirtyEntry), so writing through the cast is sound.
            if (entry.entity && entry.entity.use_count() == 1) {
                std::atomic_thread_fence(std::memory_order_acquire);
                const_cast<T &>(*entry.entity) = entity;
            } else {
                entry.entity = std::make_shared<T>(entity);
            }
        } else {
            // Without a dirty entry the type follows the one under save. If that save fails, the
            // next collectType replaces its entry with this one, and UPDATED would then lose the
            // fact that the entity is new.
            const auto &saving = s.savingEntries();
            const auto older = saving.find(entity.id);
            const bool added = older != saving.end() && older->second.changeType == EntityChangeType::ADDED;
            DirtyEntry<T> entry;
            entry.changeType = added ? EntityChangeType::ADDED : EntityChangeType::UPDATED;
            entry.entity = std::make_shared<T>(entity);
            s.dirty.emplace(entity.id, std::move(entry));
            s.refreshCount();
        }
    }
    if (!inTransaction())
        checkAndTriggerAutoFlush();
}

// Forgets a change no save has taken yet. Once the id is among the entries under save it returns
// false and leaves a newer dirty entry in place too, so the caller has to handle the removal
// another way. An id that is not pending returns true.
template <typename T>
bool PersistenceManager::removeDirty(std::int64_t id) {
    auto &s = store<T>();
    std::unique_lock lock(s.lock);
    if (s.savingEntries().count(id) != 0)
        return false;
    s.remember(id);
    s.dirty.erase(id);
    s.refreshCount();
    return true;
}

void PersistenceManager::checkAndTriggerAutoFlush() {
    // The atomic flag lets the common case without a callback skip the mutex and the count.
    if (!hasCallback_.load(std::memory_order_acquire) || AutoFlushDeferral::active())
        return;
    Logger::debug("Checking auto-flush conditions...");
    const std::uint64_t total = totalCount();
    if (total < kAutoFlushThreshold)
        return;
    Logger::debug("Auto-flush triggered: {} dirty entities (threshold: {})", total, kAutoFlushThreshold);
    std::function<void()> callback;
    {
        std::lock_guard lock(callbackMutex_);
        // Copied so that it runs without the mutex: a callback may then call setAutoFlushCallback
        // itself. It can have been cleared since the flag was read, hence the second test below.
        callback = autoFlushCallback_;
    }
    if (callback)
        callback();
}

void PersistenceManager::setAutoFlushCallback(std::function<void()> callback) {
    std::lock_guard lock(callbackMutex_);
    autoFlushCallback_ = std::move(callback);
    // Set under the mutex so that concurrent setters leave the flag matching the function stored
    // last. An empty function turns automatic flushing off.
    hasCallback_.store(static_cast<bool>(autoFlushCallback_), std::memory_order_release);
}

template <typename T>
void PersistenceManager::copyPending(CommittedSnapshot &out) const {
    const auto &s = store<T>();
    std::shared_lock lock(s.lock);
    auto &map = out.of<T>();
    // Entries under save go in first and dirty ones replace them per id, so the copy ends up with
    // the newest state.
    map = s.savingEntries();
    for (const auto &[id, entry] : s.dirty)
        map.insert_or_assign(id, entry);
}

// fn runs under the shared lock, so it must not change entities of the same type through this
// class: that would wait for the lock it runs under. An id in both maps is passed twice, the newer
// dirty entry last.
template <typename T>
void PersistenceManager::forEachPending(const std::function<void(std::int64_t, const DirtyEntry<T> &)> &fn) const {
    const auto &s = store<T>();
    std::shared_lock lock(s.lock);
    for (const auto *map : {&s.savingEntries(), &s.dirty})
        for (const auto &[id, entry] : *map)
            fn(id, entry);
}

// Each type is copied under its own lock, one after another, so a write running meanwhile may show
// in one type and not in another.
std::shared_ptr<CommittedSnapshot> PersistenceManager::buildCommittedSnapshot() const {
    auto snapshot = std::make_shared<CommittedSnapshot>();
    forEachType([&]<typename T>() { copyPending<T>(*snapshot); });
    return snapshot;
}

template <typename T>
void PersistenceManager::collectType(FlushSnapshot &out) {
    auto &s = store<T>();
    std::unique_lock lock(s.lock);
    auto &target = out.of<T>();
    // Equal when the same snapshot is collected again: it then keeps what it has and only gains
    // the newer changes.
    if (s.saving != &target) {
        if (s.saving) {
            // An earlier snapshot is still out and its save has not ended: it
            // keeps its maps, this one gets a copy.
            target = *s.saving;
        } else {
            target.clear();
            target.swap(s.flushing); // a failed save's leftovers, if any
        }
    }
    s.saving = nullptr;
    if (target.empty()) {
        // With nothing older to merge, the whole map changes hands without copying an entry, and
        // dirty is left empty for new changes.
        target.swap(s.dirty);
    } else {
        // Newer changes replace a failed save's entries per id.
        target.reserve(target.size() + s.dirty.size());
        for (auto &[id, entry] : s.dirty)
            target.insert_or_assign(id, std::move(entry));
        s.dirty.clear();
    }
    // This points into the caller's snapshot, so its map must stay where it is until the save ends
    // through clearFlushed, clearAll or returnCollected. With nothing to save it stays null.
    if (!target.empty())
        s.saving = &target;
    s.refreshCount();
}

void PersistenceManager::collectFlushSnapshot(FlushSnapshot &out) {
    out.lender = this;
    forEachType([&]<typename T>() { collectType<T>(out); });
}

template <typename T>
void PersistenceManager::clearType(bool includeDirty) {
    auto &s = store<T>();
    std::unique_lock lock(s.lock);
    // The snapshot frees the entries of the save when its owner drops it.
    s.saving = nullptr;
    s.flushing.clear();
    // Changes made while a save ran stay in dirty after clearFlushed. When they are dropped too,
    // the journal has to go with them, or a later rollback would bring discarded entries back.
    if (includeDirty) {
        s.dirty.clear();
        s.journaling = false;
        s.journal.clear();
    }
    s.refreshCount();
}

template <typename T>
void PersistenceManager::journalType(bool on, bool restore) {
    auto &s = store<T>();
    std::unique_lock lock(s.lock);
    if (restore)
        for (auto &[id, entry] : s.journal) {
            // A journaled value is the entry from before the statement; no value means the id was
            // not dirty then. If a statement changed a dirty 7 and added 9, the rollback puts the
            // old 7 back and erases 9.
            if (entry)
                s.dirty.insert_or_assign(id, std::move(*entry));
            else
                s.dirty.erase(id);
        }
    s.journal.clear();
    s.journaling = on;
    s.refreshCount();
}

// Journals do not nest: starting one clears the images of the one before.
void PersistenceManager::beginStatementJournal() {
    forEachType([&]<typename T>() { journalType<T>(true, false); });
}

void PersistenceManager::rollbackStatementJournal() {
    forEachType([&]<typename T>() { journalType<T>(false, true); });
}

void PersistenceManager::endStatementJournal() {
    forEachType([&]<typename T>() { journalType<T>(false, false); });
}

template <typename T>
void PersistenceManager::returnType(FlushSnapshot &snapshot) noexcept {
    auto &s = store<T>();
    std::unique_lock lock(s.lock);
    auto &map = snapshot.of<T>();
    // Not equal once the save has ended, or once a later collect has copied these entries into its
    // own snapshot. Taking them back then would revive finished or outdated changes.
    if (s.saving != &map)
        return;
    s.saving = nullptr;
    // The next collectType starts from flushing and lays newer dirty entries over it, so a failed
    // save's changes are tried again.
    s.flushing.swap(map); // flushing is empty while a save holds the entries
    s.refreshCount();
}

void PersistenceManager::returnCollected(FlushSnapshot &snapshot) noexcept {
    forEachType([&]<typename T>() { returnType<T>(snapshot); });
}

// For a save that succeeded; after a failed one returnCollected must run instead, or its changes
// would be lost.
void PersistenceManager::clearFlushed() {
    forEachType([&]<typename T>() { clearType<T>(false); });
}

void PersistenceManager::clearAll() {
    forEachType([&]<typename T>() { clearType<T>(true); });
}

// Adds six atomics without taking a lock, so it is cheap enough to call per entity, but while
// other threads write the sum may match no single moment.
std::uint64_t PersistenceManager::totalCount() const {
    return nodes_.count.load(std::memory_order_acquire) + edges_.count.load(std::memory_order_acquire) +
           properties_.count.load(std::memory_order_acquire) + blobs_.count.load(std::memory_order_acquire) +
           indexes_.count.load(std::memory_order_acquire) + states_.count.load(std::memory_order_acquire);
}

bool PersistenceManager::hasDirtyEntities() const { return totalCount() != 0; }

// The templates are defined in this source file, so other files can link only to the
// instantiations listed here. A public template method called from elsewhere needs its own line.
#define QOB_PERSISTENCE_INSTANTIATE(T)                                                                                 \
    template std::optional<DirtyEntry<T>> PersistenceManager::getDirtyInfo<T>(std::int64_t) const;                     \
    template bool PersistenceManager::isPending<T>(std::int64_t) const;                                                \
    template std::vector<std::int64_t> PersistenceManager::pendingIdsInRange<T>(std::int64_t, std::int64_t) const;     \
    template void PersistenceManager::upsertDirty<T>(const DirtyEntry<T> &);                                           \
    template void PersistenceManager::upsertDirtyBatch<T>(const std::vector<T> &, EntityChangeType);                   \
    template void PersistenceManager::upsertUpdate<T>(const T &);                                                      \
    template bool PersistenceManager::removeDirty<T>(std::int64_t);                                                    \
    template void PersistenceManager::forEachPending<T>(                                                               \
        const std::function<void(std::int64_t, const DirtyEntry<T> &)> &) const;

// A further entity type needs an entry here, a store specialisation, a call in forEachType and a
// term in totalCount.
QOB_PERSISTENCE_INSTANTIATE(Node)
QOB_PERSISTENCE_INSTANTIATE(Edge)
QOB_PERSISTENCE_INSTANTIATE(Property)
QOB_PERSISTENCE_INSTANTIATE(Blob)
QOB_PERSISTENCE_INSTANTIATE(Index)
QOB_PERSISTENCE_INSTANTIATE(State)

#undef QOB_PERSISTENCE_INSTANTIATE

} // namespace graph::storage
