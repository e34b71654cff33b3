/*
 * Holds automatic flushing back while a scope object lives and, when the outermost one ends
 * without a new exception in flight, asks the DataManager for a flush check.
 */
#include "storage/data/WriteOperationScope.hpp"

#include "core/Logger.hpp"
#include "storage/data/DataManager.hpp"
#include "core/WorkMeter.hpp"

#include <exception>

namespace graph::storage {

// The count is kept because a scope may open during unwinding: starting from 1, only 2 or more
// means that this operation failed.
WriteOperationScope::WriteOperationScope(DataManager &dataManager)
    : dataManager_(dataManager), uncaught_(std::uncaught_exceptions()) {
    deferral_.emplace();
}

WriteOperationScope::~WriteOperationScope() {
    const WorkMeter::Deferral unchecked;
    // Ends this scope's own deferral before active() is asked, so that only other deferrals hold
    // the check back.
    deferral_.reset();
    // Inside an outer operation the check is a no-op (still deferred there).
    if (std::uncaught_exceptions() > uncaught_ || AutoFlushDeferral::active())
        return;
    try {
        dataManager_.checkAutoFlush();
    } catch (const std::exception &e) {
        Logger::error("Automatic flush after a write failed: {}", e.what());
    } catch (...) {
        Logger::error("Automatic flush after a write failed");
    }
}

} // namespace graph::storage
