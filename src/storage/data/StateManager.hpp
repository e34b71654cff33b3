#pragma once

#include "storage/data/BaseEntityManager.hpp"
#include "storage/records/State.hpp"

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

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
    // Forgets the key index; the next use rebuilds it from the stored heads.
    void rebuildKeyIndex();

    const std::shared_ptr<StateChainManager> &getStateChainManager() const { return chains_; }

private:
    std::int64_t lookupKey(const std::string &key);
    // Builds the index from the stored heads unless it is current.
    void ensureKeyIndex();

    std::shared_ptr<StateChainManager> chains_;
    mutable std::shared_mutex keyIndexMutex_;
    std::unordered_map<std::string, std::int64_t> keyIndex_;
    bool keyIndexBuilt_ = false; // guarded by keyIndexMutex_
};

} // namespace graph::storage
