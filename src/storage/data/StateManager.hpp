#pragma once

#include "storage/data/BaseEntityManager.hpp"
#include "storage/records/State.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace graph {
class StateChainManager;
}

namespace graph::storage {

// Pending changes and loads of State records, and named system-state maps stored
// as state chains. Keeps the key -> head identifier index, built from the
// stored heads at first use (the index is never stored): opening reads no state
// record, so a state segment torn by a crash is repaired by log replay before
// anything reads it. Owned by the DataManager. The index has its own
// reader/writer lock, held only around index lookups and edits, never across a
// chain operation.
class StateManager final : public BaseEntityManager<State> {
public:
    // Serialized values above this many bytes are stored compressed.
    static constexpr std::size_t kCompressThreshold = 4096;

    StateManager(DataManager *dataManager, std::shared_ptr<StateChainManager> chains);

    void add(State &state) override;
    void update(State &state) override;
    void deleteEntity(State &state) override;

    // The head stored under key; identifier 0 (active, else empty) when absent.
    State findStateByKey(const std::string &key);
    // Empty when the key has no state; chain errors pass through.
    PropertyMap getStateProperties(const std::string &key);
    void setStateProperties(const std::string &key, const PropertyMap &properties, bool compress);
    // Nothing when the key has no state.
    void removeState(const std::string &key);
    // The keys holding a state that begin with prefix, in no set order, from
    // the key index: no state record is read for them.
    std::vector<std::string> keysWithPrefix(const std::string &prefix);
    // Forgets the key index; the next use rebuilds it from the stored heads.
    // Called after state writes were undone or replayed, so it also advances
    // every key's change stamp.
    void rebuildKeyIndex();
    // Before a commit is published to readers of snapshots as snapshotVersion:
    // advances the stamps of the keys the transaction changed, as those
    // readers see the change only now.
    void transactionCommitted(std::uint64_t snapshotVersion);
    // The snapshot version whose commit last changed key (0: none since open):
    // a snapshot older than it reads another map than the live one.
    std::uint64_t committedVersion(const std::string &key) const;
    // The start of a statement that may be undone alone.
    void beginStatement();
    // rebuildKeyIndex after the undo of the statement begun last, or of the
    // whole transaction; the stamps stay when what was undone wrote no state
    // record (a failed statement leaves what readers keep).
    void rebuildKeyIndexAfterStatement();
    void rebuildKeyIndexAfterTransaction();
    // A number that grows whenever the map stored under key may have changed
    // for some reader: a setStateProperties or removeState of it, the commit
    // of such a change, or an undo of state writes. Readers keep what they
    // read under it until it moves.
    std::uint64_t changeStamp(const std::string &key) const;

    const std::shared_ptr<StateChainManager> &getStateChainManager() const { return chains_; }

    // Serialized bytes of the maps read and written through
    // getStateProperties and setStateProperties since open: what a read or a
    // write of named state costs.
    std::uint64_t mapBytesRead() const { return mapBytesRead_.load(std::memory_order_relaxed); }
    std::uint64_t mapBytesWritten() const { return mapBytesWritten_.load(std::memory_order_relaxed); }

private:
    std::int64_t lookupKey(const std::string &key);
    // Builds the index from the stored heads unless it is current.
    void ensureKeyIndex();

    std::shared_ptr<StateChainManager> chains_;
    std::atomic<std::uint64_t> mapBytesRead_{0};
    std::atomic<std::uint64_t> mapBytesWritten_{0};
    mutable std::shared_mutex keyIndexMutex_;
    std::unordered_map<std::string, std::int64_t> keyIndex_;
    bool keyIndexBuilt_ = false; // guarded by keyIndexMutex_

    void forgetKeyIndex();
    // Marks key changed (guarded by stampMutex_, as the fields below).
    void noteChanged(const std::string &key);
    void noteRecordWritten();
    void advanceAllStamps();
    mutable std::mutex stampMutex_;
    std::unordered_map<std::string, std::uint64_t> changeStamps_;
    std::unordered_set<std::string> changedSinceCommit_;
    std::unordered_map<std::string, std::uint64_t> committedVersions_;
    std::uint64_t lastStamp_ = 0;
    // Every key's stamp is at least this (raised by an undo of state writes).
    std::uint64_t undoStamp_ = 0;
    // State records written, and that count when the last statement began and
    // when the last transaction ended.
    std::uint64_t recordWrites_ = 0;
    std::uint64_t recordWritesAtStatement_ = 0;
    std::uint64_t recordWritesAtTransactionEnd_ = 0;
};

} // namespace graph::storage
