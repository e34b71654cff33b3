#pragma once

#include "storage/data/PendingWriteRegistry.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace graph::storage {

class DataManager;

// Keeps an in-memory structure derived from system state (index roots and key
// types, constraint tables) in step with the pending changes. The owner attaches
// one to the DataManager's pending writers and marks it changed whenever its
// persisted form changes; every save and every read-write commit then runs the
// owner's persist callback before it collects or logs the pending images, so the
// structure is saved (and logged) together with the entities it points at. A
// rollback discards every pending change: the sync then reports itself
// discarded and the owner reloads from system state at its next use.
//
// Owned by the structure it serves; the registry holds it weakly. Locking: a
// mutex guards the callback against detach(); the flags are atomics.
class DerivedStateSync final : public IPendingWriter {
public:
    using Persist = std::function<void()>;

    // Registers a new sync with dataManager's pending writers.
    static std::shared_ptr<DerivedStateSync> attach(DataManager &dataManager, Persist persist);

    explicit DerivedStateSync(Persist persist) : persist_(std::move(persist)) {}

    void markChanged() { changed_.store(true, std::memory_order_release); }
    // The owner persisted by itself (a flush listener); nothing is left to write.
    void markSaved() { changed_.store(false, std::memory_order_release); }
    bool isDiscarded() const { return discarded_.load(std::memory_order_acquire); }
    // True once per discard: the caller reloads (under its own write lock).
    bool takeDiscarded() { return discarded_.exchange(false, std::memory_order_acq_rel); }
    // The owner is going away: the callback is never run again.
    void detach();

    bool hasPendingWrites() const override { return changed_.load(std::memory_order_acquire); }
    // Runs the callback when marked changed; a failing callback stays marked.
    void writePending() override;
    void discardPending() override;

private:
    std::mutex mutex_;
    Persist persist_;
    std::atomic<bool> changed_{false};
    std::atomic<bool> discarded_{false};
};

} // namespace graph::storage
