/*
 * Resolves names to head State records through an in-memory index and stores a serialized property
 * map in the chain behind each head. Record writes pass through add, update and deleteEntity,
 * which keep the index in step and count the writes. Separately, stamps tell readers when a map
 * they kept may be outdated; changes, commits and undos advance them. An undo drops the index, and
 * the next use builds it again. keyIndexMutex_ guards the index and stampMutex_ the stamps and
 * counters, and no method here holds both at once.
 */
#include "storage/data/StateManager.hpp"

#include "storage/data/DataManager.hpp"
#include "storage/data/LiveReadScope.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/data/StateChainManager.hpp"
#include "storage/format/PropertyMapSerialization.hpp"
#include "storage/segments/SegmentIndexManager.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace graph::storage {

StateManager::StateManager(DataManager *dataManager, std::shared_ptr<StateChainManager> chains)
    : BaseEntityManager<State>(dataManager), chains_(std::move(chains)) {
    if (!chains_)
        throw std::invalid_argument("StateManager needs a state chain manager");
}

// Only records with a key enter the index, which leaves out the pieces writeChunks makes. A key
// added again points to the newer head. The index is built first, since a later build would
// replace the whole map.
void StateManager::add(State &state) {
    ensureKeyIndex();
    noteRecordWritten();
    BaseEntityManager<State>::add(state);
    if (const std::string key = state.getKey(); !key.empty()) {
        std::unique_lock lock(keyIndexMutex_);
        keyIndex_[key] = state.id;
    }
}

void StateManager::update(State &state) {
    ensureKeyIndex();
    noteRecordWritten();
    if (state.id != 0 && state.active) {
        // The old key has to be read before the base update replaces the record. With an unchanged
        // key, as when updateChain rewrites a head, the exclusive lock is not taken.
        const std::string oldKey = get(state.id).getKey();
        const std::string newKey = state.getKey();
        if (oldKey != newKey) {
            std::unique_lock lock(keyIndexMutex_);
            // The old key may meanwhile name another head, whose entry must stay.
            if (!oldKey.empty())
                if (auto it = keyIndex_.find(oldKey); it != keyIndex_.end() && it->second == state.id)
                    keyIndex_.erase(it);
            if (!newKey.empty())
                keyIndex_[newKey] = state.id;
        }
    }
    BaseEntityManager<State>::update(state);
}

void StateManager::deleteEntity(State &state) {
    ensureKeyIndex();
    noteRecordWritten();
    if (const std::string key = state.getKey(); !key.empty()) {
        // Only this head's entry: the key may already name a newer head.
        std::unique_lock lock(keyIndexMutex_);
        if (auto it = keyIndex_.find(key); it != keyIndex_.end() && it->second == state.id)
            keyIndex_.erase(it);
    }
    BaseEntityManager<State>::deleteEntity(state);
}

void StateManager::forgetKeyIndex() {
    std::unique_lock lock(keyIndexMutex_);
    keyIndex_.clear();
    // Cleared under the same lock as the map; an empty map still marked as built would make every
    // key look absent.
    keyIndexBuilt_ = false;
}

void StateManager::rebuildKeyIndex() {
    forgetKeyIndex();
    advanceAllStamps();
}

void StateManager::transactionCommitted(std::uint64_t snapshotVersion) {
    const std::lock_guard lock(stampMutex_);
    // The new baseline for rebuildKeyIndexAfterTransaction: writes committed here must not count
    // as undone by a later rollback.
    recordWritesAtTransactionEnd_ = recordWrites_;
    for (const std::string &key : changedSinceCommit_) {
        // noteChanged already moved this stamp at the write, but a snapshot reader may since have
        // kept the old map under that number, so it moves again.
        changeStamps_[key] = ++lastStamp_;
        committedVersions_[key] = snapshotVersion;
    }
    changedSinceCommit_.clear();
}

std::uint64_t StateManager::committedVersion(const std::string &key) const {
    const std::lock_guard lock(stampMutex_);
    const auto it = committedVersions_.find(key);
    return it == committedVersions_.end() ? 0 : it->second;
}

void StateManager::beginStatement() {
    const std::lock_guard lock(stampMutex_);
    recordWritesAtStatement_ = recordWrites_;
}

// The index is dropped in any case, the stamps move only if records were written.
// changedSinceCommit_ stays, because earlier statements of the same transaction may still commit
// their keys.
void StateManager::rebuildKeyIndexAfterStatement() {
    forgetKeyIndex();
    bool wrote;
    {
        // The block releases the mutex before advanceAllStamps, which locks it again and would
        // otherwise block on itself.
        const std::lock_guard lock(stampMutex_);
        // A count of 7 at beginStatement and 9 now means two record writes were undone; 7 and 7
        // means readers may keep what they have.
        wrote = recordWrites_ != recordWritesAtStatement_;
    }
    if (wrote)
        advanceAllStamps();
}

void StateManager::rebuildKeyIndexAfterTransaction() {
    forgetKeyIndex();
    bool wrote;
    {
        const std::lock_guard lock(stampMutex_);
        wrote = recordWrites_ != recordWritesAtTransactionEnd_;
        // Moves the baseline past the undone writes, so that the next rollback does not count them
        // again.
        recordWritesAtTransactionEnd_ = recordWrites_;
        // These changes will not be committed, so the next commit must not stamp their keys.
        changedSinceCommit_.clear();
    }
    if (wrote)
        advanceAllStamps();
}

// Which keys the undone writes touched is not known: all may have changed.
void StateManager::advanceAllStamps() {
    const std::lock_guard lock(stampMutex_);
    // One floor stands in for a new stamp on every key. With key stamps 3 and 5 and lastStamp_ 5,
    // it becomes 6 and changeStamp returns 6 for both; the next change gets 7.
    undoStamp_ = ++lastStamp_;
}

std::uint64_t StateManager::changeStamp(const std::string &key) const {
    const std::lock_guard lock(stampMutex_);
    const auto it = changeStamps_.find(key);
    // A key without a stamp of its own still gets the floor, so an undo reaches it too.
    return it == changeStamps_.end() ? undoStamp_ : std::max(undoStamp_, it->second);
}

void StateManager::noteChanged(const std::string &key) {
    const std::lock_guard lock(stampMutex_);
    changeStamps_[key] = ++lastStamp_;
    changedSinceCommit_.insert(key);
}

void StateManager::noteRecordWritten() {
    const std::lock_guard lock(stampMutex_);
    ++recordWrites_;
}

// The scan fills a local map with no index lock held, as it reads through the DataManager. The
// exclusive lock is taken only to install the result, and the flag is tested again because another
// thread may have finished first.
void StateManager::ensureKeyIndex() {
    {
        std::shared_lock lock(keyIndexMutex_);
        if (keyIndexBuilt_)
            return;
    }
    // The index is shared by every thread: it is built from the live state, not
    // from the calling reader's snapshot.
    const LiveReadScope live;
    std::unordered_map<std::string, std::int64_t> index;
    for (const auto &range : dataManager_->getSegmentIndexManager()->entries(kStateType)) {
        // Both ends belong to the range: identifiers 1 to 100 give 99 + 1 = 100, so the limit cuts
        // nothing off.
        const auto limit = static_cast<std::uint64_t>(range.endId - range.startId) + 1;
        for (const State &state : dataManager_->getEntitiesInRange<State>(range.startId, range.endId, limit)) {
            // A nonzero prevChunkId marks a follow-on piece; writeChunks leaves it 0 only on
            // heads.
            if (state.id == 0 || !state.active || state.prevChunkId != 0)
                continue;
            if (std::string key = state.getKey(); !key.empty())
                index[std::move(key)] = state.id;
        }
    }
    // Heads added since the last save may lie past every stored range (a
    // rebuild inside a write transaction, after one statement was undone).
    for (const std::int64_t id : dataManager_->getPersistenceManager()->pendingIdsInRange<State>(1, INT64_MAX)) {
        // This pass runs after the stored ranges, so for a key found in both, the pending head
        // wins.
        const State state = dataManager_->getStateEntity(id);
        if (state.id == 0 || !state.active || state.prevChunkId != 0)
            continue;
        if (std::string key = state.getKey(); !key.empty())
            index[std::move(key)] = state.id;
    }
    std::unique_lock lock(keyIndexMutex_);
    if (keyIndexBuilt_)
        return; // another reader built it meanwhile
    keyIndex_ = std::move(index);
    keyIndexBuilt_ = true;
}

// The index is ensured before the shared lock is taken, since building it needs the exclusive one.
// The result 0 means no such key.
std::int64_t StateManager::lookupKey(const std::string &key) {
    ensureKeyIndex();
    std::shared_lock lock(keyIndexMutex_);
    const auto it = keyIndex_.find(key);
    return it == keyIndex_.end() ? 0 : it->second;
}

std::vector<std::string> StateManager::keysWithPrefix(const std::string &prefix) {
    ensureKeyIndex();
    std::shared_lock lock(keyIndexMutex_);
    std::vector<std::string> keys;
    // Visits the whole index, so the cost grows with the number of keys; an empty prefix matches
    // all of them.
    for (const auto &[key, id] : keyIndex_)
        if (key.starts_with(prefix))
            keys.push_back(key);
    return keys;
}

State StateManager::findStateByKey(const std::string &key) {
    const std::int64_t id = lookupKey(key);
    if (id == 0)
        return State{};
    return get(id);
}

PropertyMap StateManager::getStateProperties(const std::string &key) {
    const State head = findStateByKey(key);
    if (head.id == 0)
        return {};
    const std::string bytes = chains_->readChain(head.id);
    // Counts the decompressed size, whichever form is stored. Relaxed order is enough for a plain
    // total.
    mapBytesRead_.fetch_add(bytes.size(), std::memory_order_relaxed);
    return deserializePropertyMap(bytes);
}

void StateManager::setStateProperties(const std::string &key, const PropertyMap &properties, bool compress) {
    const std::string bytes = serializePropertyMap(properties);
    mapBytesWritten_.fetch_add(bytes.size(), std::memory_order_relaxed);
    // Exactly 4096 bytes keep the caller's choice, at most 28 plain pieces; 4097 bytes are
    // compressed regardless.
    if (!compress && bytes.size() > kCompressThreshold)
        compress = true;
    const State head = findStateByKey(key);
    // Stamped before and after: a reader between the two sees a moved stamp
    // either way, and one that read while the chain changed reads again.
    noteChanged(key);
    // An existing key keeps its head identifier, so its index entry stays valid. The stamps move
    // even if updateChain finds equal bytes and writes nothing.
    if (head.id != 0)
        chains_->updateChain(head.id, bytes, compress);
    else
        chains_->createChain(key, bytes, compress);
    noteChanged(key);
}

void StateManager::removeState(const std::string &key) {
    const State head = findStateByKey(key);
    // An absent key returns before noteChanged, so its stamp does not move.
    if (head.id == 0)
        return;
    noteChanged(key);
    chains_->deleteChain(head.id);
    noteChanged(key);
    std::unique_lock lock(keyIndexMutex_);
    // Finds nothing if deleteEntity has already removed the entry, and leaves one that names a
    // newer head.
    if (auto it = keyIndex_.find(key); it != keyIndex_.end() && it->second == head.id)
        keyIndex_.erase(it);
}

} // namespace graph::storage
