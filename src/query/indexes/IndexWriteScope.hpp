#pragma once

#include "storage/data/AutoFlushDeferral.hpp"
#include "storage/data/LiveReadScope.hpp"
#include "storage/data/PassGate.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace graph::storage {
class DataManager;
}

namespace graph::query::indexes {

// The index layer's lock rule: every entry point that takes an index, tree,
// vector-index or constraint lock enters the data layer's gate first, because a
// compaction pass takes those locks inside the gate (re-filing moved entities,
// dropping decoded nodes). The reads and writes of the data layer made under
// the lock are then nested in the gate and take nothing, so no thread ever
// waits at the gate holding a lock the pass wants. Nothing to enter without a
// data layer.
std::optional<storage::PassGate::Operation> enterDataGate(const std::shared_ptr<storage::DataManager> &data);

// One write of a label or property index: the data layer's gate entered, live
// reads, the automatic flush deferred, the index's state lock held when given
// (the write changes the persisted state itself) and the index's lock held
// exclusively. On exit the locks are released first, then the gate is left,
// then the deferred flush check runs (a no-op inside an outer deferral), so a
// flush never sees a half-done index operation nor waits on this lock, and may
// compact.
class IndexWriteScope {
public:
    IndexWriteScope(std::shared_mutex &lock, std::shared_ptr<storage::DataManager> dataManager,
                    std::mutex *stateLock = nullptr);
    ~IndexWriteScope();
    IndexWriteScope(const IndexWriteScope &) = delete;
    IndexWriteScope &operator=(const IndexWriteScope &) = delete;

private:
    struct Held {
        Held(std::shared_mutex &lock, std::mutex *stateLock)
            : state(stateLock ? std::unique_lock<std::mutex>(*stateLock) : std::unique_lock<std::mutex>()),
              exclusive(lock) {}
        storage::LiveReadScope live;
        storage::AutoFlushDeferral deferral;
        std::unique_lock<std::mutex> state;
        std::unique_lock<std::shared_mutex> exclusive;
    };

    std::shared_ptr<storage::DataManager> dataManager_;
    std::optional<storage::PassGate::Operation> passage_;
    std::optional<Held> held_;
};

} // namespace graph::query::indexes
