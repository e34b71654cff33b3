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

// An index reload reads the stored state: the data layer's gate is entered
// before the index's lock, which a compaction pass takes inside the gate.
// Nothing to enter without a data layer.
std::optional<storage::PassGate::Operation> enterDataGate(const std::shared_ptr<storage::DataManager> &data);

// One write of a label or property index: live reads, the automatic flush
// deferred and the index's lock held exclusively. On exit the lock is released
// first, then the deferred flush check runs (a no-op inside an outer deferral),
// so a flush never sees a half-done index operation nor waits on this lock.
class IndexWriteScope {
public:
    IndexWriteScope(std::shared_mutex &lock, std::shared_ptr<storage::DataManager> dataManager);
    ~IndexWriteScope();
    IndexWriteScope(const IndexWriteScope &) = delete;
    IndexWriteScope &operator=(const IndexWriteScope &) = delete;

private:
    struct Held {
        explicit Held(std::shared_mutex &lock) : exclusive(lock) {}
        storage::LiveReadScope live;
        storage::AutoFlushDeferral deferral;
        std::unique_lock<std::shared_mutex> exclusive;
    };

    std::shared_ptr<storage::DataManager> dataManager_;
    std::optional<Held> held_;
};

} // namespace graph::query::indexes
