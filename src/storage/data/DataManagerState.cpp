// DataManager: named system-state maps and the system state manager.
#include "storage/data/DataManager.hpp"
#include "storage/data/StateManager.hpp"
#include "storage/data/TokenRegistry.hpp"
#include "storage/data/WriteOperationScope.hpp"
#include "storage/state/SystemStateManager.hpp"

namespace graph::storage {

// Stores and reads property maps by key through the state manager, and swaps the system state
// manager. The keyed calls first enter the pass gate and then require initialization; the two that
// write also hold a write operation scope. A null system state manager leaves the token registry
// empty, and a non-null one needs this object to be owned by a shared_ptr already.
void DataManager::setSystemStateManager(const std::shared_ptr<state::SystemStateManager> &manager) {
    systemStateManager_ = manager;
    // A new registry over this object and the manager replaces any previous one.
    std::atomic_store(&tokenRegistry_, manager ? std::make_shared<TokenRegistry>(shared_from_this(), manager)
                                               : std::shared_ptr<TokenRegistry>());
}

void DataManager::setStateProperties(const std::string &key, const PropertyMap &properties, bool compress) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    const WriteOperationScope operation(*this);
    // Read before the write, because afterwards the old state can no longer be looked up by key;
    // observers are given both versions.
    const State before = stateManager_->findStateByKey(key);
    stateManager_->setStateProperties(key, properties, compress);
    const State after = stateManager_->findStateByKey(key);
    dispatcher_.notifyStateUpdated(before, after);
}

void DataManager::removeState(const std::string &key) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    const WriteOperationScope operation(*this);
    stateManager_->removeState(key);
}

PropertyMap DataManager::getStateProperties(const std::string &key) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    return stateManager_->getStateProperties(key);
}

std::vector<std::string> DataManager::stateKeysWithPrefix(const std::string &prefix) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    return stateManager_->keysWithPrefix(prefix);
}

} // namespace graph::storage
