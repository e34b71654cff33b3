#pragma once

#include "storage/data/DirtyEntry.hpp"
#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace graph::storage {

struct CommittedSnapshot;
struct FlushSnapshot;

// Every entity change the database file does not hold yet, per entity type, until
// a save writes it. `dirty` holds changes since the last collection; the entries
// handed to a save still running sit in that save's snapshot (`saving`), those of
// a failed save in `flushing`; where an id is in both, the dirty entry is newer
// and wins. Owned by the DataManager.
//
// Locking: one reader/writer lock per type, never two held at once and none held
// while the auto-flush callback runs (the flush collects and clears on the same
// thread). A per-type lock may be taken while an identifier allocator holds its
// mutex (the unsaved-id check), never the reverse. The per-type counts are
// atomics read without the locks.
class PersistenceManager {
public:
    static constexpr std::uint64_t kAutoFlushThreshold = 10000;

    PersistenceManager();
    ~PersistenceManager();

    // The pending entry of an id, dirty before flushing; empty when none.
    template <typename T>
    std::optional<DirtyEntry<T>> getDirtyInfo(std::int64_t id) const;
    // True when the id has a pending entry of any kind (the allocators' test
    // for identifiers that an unsaved entity holds).
    template <typename T>
    bool isPending(std::int64_t id) const;
    // Ascending ids of [startId, endId] with a pending entry.
    template <typename T>
    std::vector<std::int64_t> pendingIdsInRange(std::int64_t startId, std::int64_t endId) const;

    // Stores an entry that carries an image (others are ignored), then runs the
    // auto-flush check unless a write transaction is active.
    template <typename T>
    void upsertDirty(const DirtyEntry<T> &entry);
    template <typename T>
    void upsertDirtyBatch(const std::vector<T> &entities, EntityChangeType type);
    // Stores an updated image: UPDATED, or ADDED while the entity was never
    // saved (so the save places it rather than rewriting a slot). One lookup
    // under one lock; an image that only the dirty map holds is overwritten in
    // place, one that a snapshot or reader shares is replaced by a copy. Then the
    // auto-flush check as upsertDirty.
    template <typename T>
    void upsertUpdate(const T &entity);
    // Forgets an id's dirty entry; false, changing nothing, while a save holds it.
    template <typename T>
    bool removeDirty(std::int64_t id);

    void checkAndTriggerAutoFlush();

    // Copy of everything pending, dirty over flushing, version 0.
    std::shared_ptr<CommittedSnapshot> buildCommittedSnapshot() const;
    // Calls fn for every pending entry of T without copying them: flushing
    // entries first, then dirty ones (the newer state of an id comes last).
    // Holds T's lock shared meanwhile; fn must not write pending changes.
    template <typename T>
    void forEachPending(const std::function<void(std::int64_t, const DirtyEntry<T> &)> &fn) const;
    // Moves dirty into the snapshot per type (merged over a failed save's
    // leftovers) and keeps reading them there. Entries stay readable until
    // clearFlushed, or come back to flushing when the snapshot is dropped first.
    void collectFlushSnapshot(FlushSnapshot &out);
    void clearFlushed();
    // Called by a dropped snapshot: entries of a save that did not finish
    // become flushing again.
    void returnCollected(FlushSnapshot &snapshot) noexcept;
    void clearAll();

    // Statement savepoints inside a write transaction (whose changes all sit in
    // the dirty maps: no save writes them meanwhile). begin journals, per id, the
    // dirty entry that its first change since replaces; rollback puts every
    // journaled entry back (or drops an id that had none); end forgets the
    // journal. clearAll ends it too.
    void beginStatementJournal();
    void rollbackStatementJournal();
    void endStatementJournal();
    bool hasDirtyEntities() const;
    // dirty plus flushing sizes of all six types.
    std::uint64_t totalCount() const;

    void setAutoFlushCallback(std::function<void()> callback);
    void setInTransaction(bool active) { inTransaction_.store(active, std::memory_order_release); }
    bool inTransaction() const { return inTransaction_.load(std::memory_order_acquire); }

private:
    template <typename T>
    struct TypeStore {
        using Map = std::unordered_map<std::int64_t, DirtyEntry<T>>;

        mutable std::shared_mutex lock;
        Map dirty;
        Map flushing;                // a failed save's entries; empty while saving is set
        const Map *saving = nullptr; // the running save's snapshot member, read-only
        std::atomic<std::uint64_t> count{0};
        // While a statement journal is on: each id's dirty entry as it was when
        // the statement began (none: absent), taken at its first change since.
        bool journaling = false;
        std::unordered_map<std::int64_t, std::optional<DirtyEntry<T>>> journal;

        // The entries of the save under way or failed. Requires lock held.
        const Map &savingEntries() const { return saving ? *saving : flushing; }
        // Journals id's dirty entry before its first change since the statement
        // began. Requires lock held exclusively.
        void remember(std::int64_t id) {
            if (!journaling || journal.count(id) != 0)
                return;
            const auto it = dirty.find(id);
            journal.emplace(id, it == dirty.end() ? std::nullopt : std::optional<DirtyEntry<T>>(it->second));
        }
        // Requires lock held exclusively.
        void refreshCount() { count.store(dirty.size() + savingEntries().size(), std::memory_order_release); }
    };

    template <typename T>
    TypeStore<T> &store();
    template <typename T>
    const TypeStore<T> &store() const {
        return const_cast<PersistenceManager *>(this)->store<T>();
    }
    template <typename T>
    void collectType(FlushSnapshot &out);
    template <typename T>
    void copyPending(CommittedSnapshot &out) const;
    template <typename T>
    void clearType(bool includeDirty);
    template <typename T>
    void returnType(FlushSnapshot &snapshot) noexcept;
    template <typename T>
    void journalType(bool on, bool restore);

    TypeStore<Node> nodes_;
    TypeStore<Edge> edges_;
    TypeStore<Property> properties_;
    TypeStore<Blob> blobs_;
    TypeStore<Index> indexes_;
    TypeStore<State> states_;

    std::mutex callbackMutex_;
    std::function<void()> autoFlushCallback_;
    std::atomic<bool> hasCallback_{false};
    std::atomic<bool> inTransaction_{false};
};

} // namespace graph::storage
