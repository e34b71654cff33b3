/*
 * Passes commit and rollback to the manager, which sets the final state and drops the handle's
 * hold on the manager's lock word. The destructor rolls back a handle still active, then repeats
 * the releases, which do nothing once a hold is null.
 */
#include "storage/Transaction.hpp"

#include "storage/FileStorage.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/CommittedSnapshot.hpp"
#include "core/WorkMeter.hpp"

#include <stdexcept>
#include <utility>

namespace graph::storage {

Transaction::Transaction(std::int64_t id, TransactionManager *manager, std::shared_ptr<FileStorage> storage)
    : id_(id), manager_(manager), storage_(std::move(storage)) {}

Transaction::Transaction(Transaction &&other) noexcept
    : id_(other.id_), state_(other.state_), readOnly_(other.readOnly_), manager_(other.manager_),
      storage_(std::move(other.storage_)), readerHold_(other.readerHold_), writerHold_(other.writerHold_),
      snapshot_(std::move(other.snapshot_)), ticket_(std::move(other.ticket_)) {
    // Without these resets the moved-from destructor would roll back the live transaction and
    // release its lock a second time.
    other.state_ = ROLLED_BACK;
    other.manager_ = nullptr;
    other.readerHold_ = nullptr;
    other.writerHold_ = nullptr;
}

Transaction::~Transaction() {
    if (state_ == ACTIVE && manager_ != nullptr) {
        const WorkMeter::Deferral unchecked;
        try {
            manager_->rollbackTransaction(*this);
        } catch (...) {
        }
    }
    snapshot_.reset();
    if (ticket_)
        ticket_->ended.store(true, std::memory_order_release);
    releaseWriterHold();
    releaseReaderHold();
    storage_.reset();
}

void Transaction::commit() {
    if (state_ != ACTIVE || manager_ == nullptr)
        throw std::runtime_error("Cannot commit: transaction is not active");
    // If an unlogged save throws, the state stays ACTIVE, so rollback() or the destructor can
    // still undo the changes.
    manager_->commitTransaction(*this);
}

void Transaction::rollback() {
    if (state_ != ACTIVE || manager_ == nullptr)
        throw std::runtime_error("Cannot rollback: transaction is not active");
    manager_->rollbackTransaction(*this);
}

void Transaction::releaseWriterHold() {
    if (writerHold_ != nullptr) {
        // A writer holds the word at -1, so storing 0 frees it.
        writerHold_->store(0, std::memory_order_release);
        writerHold_ = nullptr;
    }
}

void Transaction::releaseReaderHold() {
    if (readerHold_ != nullptr) {
        // The word counts readers: with three, this leaves 2, and a writer enters only at 0.
        readerHold_->fetch_sub(1, std::memory_order_acq_rel);
        readerHold_ = nullptr;
    }
}

} // namespace graph::storage
