#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace graph::storage {

class FileStorage;
class TransactionManager;
struct CommittedSnapshot;
struct ReadOnlyTicket;

// The handle a caller holds for one transaction: commits, rolls back, and rolls
// back by itself when destroyed while still active. Movable, not copyable; a
// moved-from handle is ROLLED_BACK and inert. Made only by the TransactionManager,
// which must outlive it. Not thread-safe: one owner uses a handle at a time.
class Transaction {
public:
    enum State : std::int32_t { ACTIVE = 0, COMMITTED = 1, ROLLED_BACK = 2 };

    Transaction(std::int64_t id, TransactionManager *manager, std::shared_ptr<FileStorage> storage);
    Transaction(Transaction &&other) noexcept;
    Transaction &operator=(Transaction &&) = delete;
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    // Rolls back when still active (errors swallowed), then releases what it holds.
    ~Transaction();

    // Throws "Cannot commit: transaction is not active" unless active.
    void commit();
    // Throws "Cannot rollback: transaction is not active" unless active.
    void rollback();

    std::int64_t getId() const { return id_; }
    bool isReadOnly() const { return readOnly_; }
    State getState() const { return state_; }
    bool isActive() const { return state_ == ACTIVE; }

private:
    friend class TransactionManager;

    void releaseWriterHold();
    void releaseReaderHold();

    std::int64_t id_;
    State state_ = ACTIVE;
    bool readOnly_ = false;
    TransactionManager *manager_;
    std::shared_ptr<FileStorage> storage_;
    std::atomic<std::int32_t> *readerHold_ = nullptr;
    std::atomic<std::int32_t> *writerHold_ = nullptr;
    std::shared_ptr<const CommittedSnapshot> snapshot_;
    // Read-only: the beginning thread's ticket, marked when the transaction ends.
    std::shared_ptr<ReadOnlyTicket> ticket_;
};

} // namespace graph::storage
