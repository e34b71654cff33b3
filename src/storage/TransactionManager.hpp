#pragma once

#include "storage/Transaction.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

namespace graph::storage {

namespace wal {
class WALManager;
}

// Runs one read-write transaction or any number of read-only ones at a time over
// one open storage, numbers them, makes every read-write commit durable (its
// images and commit record forced into the write-ahead log, then saved into the
// database file) and publishes the committed snapshot that read-only
// transactions read through.
//
// Locking: the lock word (0 free, -1 a writer, n > 0 readers) is held for a
// transaction's whole life and changed only by compare-and-swap, decrement and
// the writer's store of 0. A begin that finds it unavailable waits with a
// ticket (waitMutex_, a leaf): a reader does not pass an older waiting writer,
// nor a writer an older waiting reader, so once a writer waits new readers wait
// behind it while readers already in go on. During a commit
// the log's mutex and the pending-change locks nest (logPending reads the
// images in place); the snapshot lock is taken alone.
class TransactionManager {
public:
    static constexpr std::int64_t kDefaultTimeoutMs = 30000;

    // A non-empty log is handed to the storage too, so that saves which write
    // changes the log lacks checkpoint it first.
    TransactionManager(std::shared_ptr<FileStorage> storage, std::shared_ptr<wal::WALManager> log);
    ~TransactionManager();

    TransactionManager(const TransactionManager &) = delete;
    TransactionManager &operator=(const TransactionManager &) = delete;

    // Throws "Transaction begin timed out: another transaction is active".
    Transaction beginTransaction() { return beginTransactionWithTimeout(kDefaultTimeoutMs); }
    Transaction beginTransactionWithTimeout(std::int64_t timeoutMs);
    // Throws "Read-only transaction begin timed out: a write transaction is blocking".
    Transaction beginReadOnlyTransaction() { return beginReadOnlyTransactionWithTimeout(kDefaultTimeoutMs); }
    Transaction beginReadOnlyTransactionWithTimeout(std::int64_t timeoutMs);

    // Called by the handle; nothing unless it is active. Once the commit record
    // is on disk the transaction is committed and the commit returns: a save
    // or checkpoint failing after it is reported apart (an error line naming
    // the file and the system's reason), its changes stay pending and the log
    // keeps covering them, and the next save (the next begin, a host save,
    // close) tries again. A failure before the commit record is on disk
    // throws and leaves the transaction active, with nothing of it durable.
    void commitTransaction(Transaction &transaction);
    // Always ends the transaction and releases the lock word; an error from the
    // undo or the rollback record is rethrown afterwards.
    void rollbackTransaction(Transaction &transaction);

    bool hasActiveTransaction() const { return writeActive_.load(); }
    void setWALManager(std::shared_ptr<wal::WALManager> log);

    std::shared_ptr<const CommittedSnapshot> currentSnapshot() const;
    std::int32_t lockWord() const { return lockWord_.load(); }
    // Writers waiting for the lock word.
    std::int32_t writersWaiting() const { return writersWaiting_.load(); }

private:
    void commitReadWrite(Transaction &transaction);
    // The error line of a save or checkpoint that failed once the commit was durable.
    static void reportFailureAfterCommit(const std::exception_ptr &failure, const std::string &logPath);
    void endReadOnly(Transaction &transaction, Transaction::State finalState);
    void publish(std::shared_ptr<CommittedSnapshot> snapshot);
    // The lock word as the writer, for the storage's exclusive gate; never waits.
    bool tryHoldExclusive();
    std::shared_ptr<wal::WALManager> log() const;

    class Waiter;

    std::atomic<std::int32_t> lockWord_{0};
    // Waiting begins in arrival order (tickets); the counts let a begin skip the
    // lock when no one waits.
    mutable std::mutex waitMutex_;
    std::uint64_t nextTicket_ = 0;           // guarded by waitMutex_
    std::set<std::uint64_t> waitingReaders_; // guarded by waitMutex_
    std::set<std::uint64_t> waitingWriters_; // guarded by waitMutex_
    std::atomic<std::int32_t> readersWaiting_{0};
    std::atomic<std::int32_t> writersWaiting_{0};
    std::atomic<std::int64_t> nextTransactionId_{1};
    std::atomic<bool> writeActive_{false};
    std::shared_ptr<FileStorage> storage_;

    mutable std::mutex logMutex_;
    std::shared_ptr<wal::WALManager> log_;

    mutable std::shared_mutex snapshotMutex_;
    std::shared_ptr<const CommittedSnapshot> snapshot_;
    std::atomic<std::int64_t> nextVersion_{1};
};

} // namespace graph::storage
