#pragma once

#include "storage/Transaction.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace graph::storage {
class FileStorage;
class TransactionManager;
namespace wal {
class WALManager;
}
} // namespace graph::storage
namespace graph::concurrent {
class ThreadPool;
}
namespace graph::config {
class SystemConfigManager;
}
namespace graph::query {
class QueryEngine;
}

namespace graph {

// The engine root of one database file: owns the storage, the write-ahead log,
// the transaction manager, the configuration, the thread pool and the query
// engine. Shared by every C API handle of this process on the file; each
// handle keeps its own explicit transaction.
//
// Open takes the file's lock and replays a left-over log right after the
// storage opens, before anything reads the file. The thread pool and the query
// engine are made on first use (componentsMutex_ guards their creation), at
// the latest by the first transaction, so the index and constraint observers
// see every write, and by a save or a close, so the index layer re-files what
// a compacting pass renumbers.
class Database {
public:
    // openMode and pageCapacity as graph::storage::FileStorage takes them.
    Database(std::string path, std::int32_t openMode, std::uint64_t pageCapacity);
    // Closes when still open (errors dropped).
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Storage, then log replay, transaction manager and configuration; nothing
    // when open. A failure leaves nothing open. In a child made by fork()
    // after the open it throws (FileStorage::open).
    void open();
    // False when the path does not exist; otherwise open() and true.
    bool openIfExists();
    bool isOpen() const;
    // Open, and by this process: false in a child made by fork() after the open.
    bool isOpenInThisProcess() const;
    // Final save and sync of the file, then the log is deleted. A failed save
    // throws and leaves everything open (log included), so close may be retried.
    void close();
    // Writes every pending change and syncs; waits for a save already running
    // and reports a failure by exception.
    void save();

    // Null when not open; made on first use.
    std::shared_ptr<query::QueryEngine> getQueryEngine();
    // Opens when needed. A read-write begin waits for the single writer lock
    // (30 s); a read-only one reads the committed snapshot.
    storage::Transaction beginTransaction();
    storage::Transaction beginReadOnlyTransaction();
    // A read-write transaction is open (any owner).
    bool hasActiveTransaction() const;

    // Sets the thread pool's size (0: one thread per hardware thread). The pool
    // is resized in place, so queries running meanwhile keep a working pool.
    void setThreadPoolSize(std::uint64_t threads);
    // Null until the first query or transaction.
    concurrent::ThreadPool *getThreadPool() const;

    const std::string &getPath() const { return path_; }
    const std::shared_ptr<storage::FileStorage> &getStorage() const { return storage_; }
    // Null while closed.
    config::SystemConfigManager *getConfigManager() const { return configManager_.get(); }

    // Test hook: each statement of a shared write transaction calls it with its
    // handle's statement lock held, before it runs. Set while no statement runs.
    std::function<void()> &statementHookForTesting() { return statementHook_; }

private:
    void ensureThreadPoolLocked();
    void ensureQueryEngineLocked();
    // Makes the query engine when compaction is on, before a save or close may
    // run a pass; takes componentsMutex_.
    void loadIndexesBeforeCompaction();
    // Releases what open() made, newest first.
    void releaseComponents() noexcept;

    std::string path_;
    std::shared_ptr<storage::FileStorage> storage_;
    std::shared_ptr<config::SystemConfigManager> configManager_;
    std::shared_ptr<storage::wal::WALManager> wal_;
    std::unique_ptr<storage::TransactionManager> transactionManager_;
    std::shared_ptr<concurrent::ThreadPool> threadPool_;
    std::shared_ptr<query::QueryEngine> queryEngine_;
    // Guards the creation and replacement of threadPool_ and queryEngine_.
    mutable std::mutex componentsMutex_;
    bool threadPoolMade_ = false;
    std::function<void()> statementHook_;
};

} // namespace graph
