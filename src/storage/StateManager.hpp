#pragma once

#include "storage/BaseEntityManager.hpp"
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
// as state chains. Keeps the key -> head identifier index, rebuilt from the
// stored heads when constructed (the index is never stored). Owned by the
// DataManager. The index has its own reader/writer lock, held only around
// index lookups and edits, never across a chain operation.
class StateManager final : public BaseEntityManager<State> {
public:
    // Serialized values above this many bytes are stored compressed.
    static constexpr std::size_t kCompressThreshold = 4096;

    // Rebuilds the key index; the segment index must be loaded already.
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
    void rebuildKeyIndex();

    const std::shared_ptr<StateChainManager> &getStateChainManager() const { return chains_; }

private:
    std::int64_t lookupKey(const std::string &key) const;

    std::shared_ptr<StateChainManager> chains_;
    mutable std::shared_mutex keyIndexMutex_;
    std::unordered_map<std::string, std::int64_t> keyIndex_;
};

} // namespace graph::storage
