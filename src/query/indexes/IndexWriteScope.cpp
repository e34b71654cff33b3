/*
 * Brackets one index write: the constructor enters the data layer's gate and then takes the locks,
 * and the destructor gives up both before it runs the flush check.
 */
#include "query/indexes/IndexWriteScope.hpp"

#include "core/Logger.hpp"
#include "storage/data/DataManager.hpp"
#include "core/WorkMeter.hpp"

#include <exception>
#include <utility>

namespace graph::query::indexes {

std::optional<storage::PassGate::Operation> enterDataGate(const std::shared_ptr<storage::DataManager> &data) {
    if (data)
        return std::optional<storage::PassGate::Operation>(std::in_place, data->getPassGate());
    return std::nullopt;
}

IndexWriteScope::IndexWriteScope(std::shared_mutex &lock, std::shared_ptr<storage::DataManager> dataManager,
                                 std::mutex *stateLock)
    : dataManager_(std::move(dataManager)), passage_(enterDataGate(dataManager_)) {
    held_.emplace(lock, stateLock);
}

IndexWriteScope::~IndexWriteScope() {
    const WorkMeter::Deferral unchecked;
    held_.reset();
    passage_.reset();
    if (!dataManager_)
        return;
    // Destructors are noexcept by default, so an exception escaping here would terminate the
    // process; a std::exception from the flush is logged instead.
    try {
        dataManager_->checkAutoFlush();
    } catch (const std::exception &e) {
        Logger::error("Automatic flush after an index write failed: {}", e.what());
    }
}

} // namespace graph::query::indexes
