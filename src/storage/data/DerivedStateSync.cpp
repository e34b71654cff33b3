#include "storage/data/DerivedStateSync.hpp"

#include "storage/data/DataManager.hpp"

namespace graph::storage {

std::shared_ptr<DerivedStateSync> DerivedStateSync::attach(DataManager &dataManager, Persist persist) {
    auto sync = std::make_shared<DerivedStateSync>(std::move(persist));
    dataManager.getPendingWrites()->add(sync);
    return sync;
}

void DerivedStateSync::detach() {
    std::lock_guard lock(mutex_);
    persist_ = nullptr;
}

void DerivedStateSync::writePending() {
    if (!changed_.exchange(false, std::memory_order_acq_rel))
        return;
    std::lock_guard lock(mutex_);
    if (!persist_)
        return;
    try {
        persist_();
    } catch (...) {
        changed_.store(true, std::memory_order_release);
        throw;
    }
}

void DerivedStateSync::discardPending() {
    // What was changed is gone with the pending changes; the reload restores
    // the stored form, which needs no writing.
    changed_.store(false, std::memory_order_release);
    discarded_.store(true, std::memory_order_release);
}

} // namespace graph::storage
