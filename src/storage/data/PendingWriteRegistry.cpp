/*
 * Each call first copies the weak list into owning pointers under the mutex, then works on that
 * copy. So a writer may call add from its own callback without deadlock, and it stays alive until
 * the loop ends.
 */
#include "storage/data/PendingWriteRegistry.hpp"

#include "storage/data/AutoFlushDeferral.hpp"

namespace graph::storage {

void PendingWriteRegistry::add(std::weak_ptr<IPendingWriter> writer) {
    std::lock_guard lock(mutex_);
    writers_.push_back(std::move(writer));
}

std::vector<std::shared_ptr<IPendingWriter>> PendingWriteRegistry::live() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<IPendingWriter>> result;
    for (auto it = writers_.begin(); it != writers_.end();) {
        if (auto writer = it->lock()) {
            result.push_back(std::move(writer));
            ++it;
        } else {
            // Expired entries leave the list here and nowhere else, so it shrinks only when live()
            // runs.
            it = writers_.erase(it);
        }
    }
    return result;
}

bool PendingWriteRegistry::hasPending() {
    for (const auto &writer : live())
        if (writer->hasPendingWrites())
            return true;
    return false;
}

void PendingWriteRegistry::writeAll() {
    AutoFlushDeferral defer;
    for (const auto &writer : live())
        writer->writePending();
}

void PendingWriteRegistry::discardAll() {
    for (const auto &writer : live())
        writer->discardPending();
}

} // namespace graph::storage
