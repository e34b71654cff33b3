#include "storage/TransactionManager.hpp"

#include "core/Logger.hpp"
#include "core/TimingStatistics.hpp"
#include "storage/FileStorage.hpp"
#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/PendingWriteRegistry.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/data/StateManager.hpp"
#include "storage/wal/WALManager.hpp"

#include <chrono>
#include <exception>
#include <set>
#include <stdexcept>
#include <thread>

namespace graph::storage {

namespace {

using Clock = std::chrono::steady_clock;

const std::shared_ptr<DataManager> &openDataManager(const FileStorage &storage) {
    const auto &data = storage.getDataManager();
    if (!storage.isOpen() || !data)
        throw std::runtime_error("Database must be open for transactions");
    return data;
}

} // namespace

TransactionManager::TransactionManager(std::shared_ptr<FileStorage> storage, std::shared_ptr<wal::WALManager> log)
    : storage_(std::move(storage)), log_(std::move(log)), snapshot_(std::make_shared<CommittedSnapshot>()) {
    if (log_ && storage_)
        storage_->setWriteAheadLog(log_);
    if (storage_)
        storage_->setExclusiveGate({[this] { return tryHoldExclusive(); }, [this] { lockWord_.store(0); }, this});
}

TransactionManager::~TransactionManager() {
    if (storage_)
        storage_->clearExclusiveGate(this);
}

bool TransactionManager::tryHoldExclusive() {
    std::int32_t expected = 0;
    if (!lockWord_.compare_exchange_strong(expected, -1))
        return false;
    // A snapshot that still carries changes (a commit whose save failed) names
    // entities by their present ids; read-only transactions would read it later.
    if (!currentSnapshot()->empty()) {
        lockWord_.store(0);
        return false;
    }
    return true;
}

void TransactionManager::setWALManager(std::shared_ptr<wal::WALManager> log) {
    if (log && storage_)
        storage_->setWriteAheadLog(log);
    std::lock_guard lock(logMutex_);
    log_ = std::move(log);
}

std::shared_ptr<wal::WALManager> TransactionManager::log() const {
    std::lock_guard lock(logMutex_);
    return log_;
}

std::shared_ptr<const CommittedSnapshot> TransactionManager::currentSnapshot() const {
    std::shared_lock lock(snapshotMutex_);
    return snapshot_;
}

// A begin that cannot take the lock word at once waits with a ticket. Waiters
// of the two kinds go in arrival order: a reader never passes an older waiting
// writer (so steady readers cannot starve a writer), and a writer never passes
// an older waiting reader (so a writer beginning again right after its commit
// cannot starve readers). Readers among themselves share the word.
class TransactionManager::Waiter {
public:
    Waiter(TransactionManager &manager, bool writer) : manager_(manager), writer_(writer) {
        std::lock_guard lock(manager_.waitMutex_);
        ticket_ = manager_.nextTicket_++;
        queue(writer_).insert(ticket_);
        count(writer_).fetch_add(1);
    }
    ~Waiter() {
        std::lock_guard lock(manager_.waitMutex_);
        queue(writer_).erase(ticket_);
        count(writer_).fetch_sub(1);
    }
    Waiter(const Waiter &) = delete;
    Waiter &operator=(const Waiter &) = delete;

    // A waiter of the other kind came first.
    bool behindOthers() const {
        std::lock_guard lock(manager_.waitMutex_);
        const auto &others = queue(!writer_);
        return !others.empty() && *others.begin() < ticket_;
    }

private:
    std::set<std::uint64_t> &queue(bool writer) const {
        return writer ? manager_.waitingWriters_ : manager_.waitingReaders_;
    }
    std::atomic<std::int32_t> &count(bool writer) const {
        return writer ? manager_.writersWaiting_ : manager_.readersWaiting_;
    }

    TransactionManager &manager_;
    bool writer_;
    std::uint64_t ticket_ = 0;
};

Transaction TransactionManager::beginTransactionWithTimeout(std::int64_t timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::int32_t expected = 0;
    if (readersWaiting_.load() != 0 || !lockWord_.compare_exchange_strong(expected, -1)) {
        const Waiter waiter(*this, true);
        for (;;) {
            expected = 0;
            if (!waiter.behindOthers() && lockWord_.compare_exchange_strong(expected, -1))
                break;
            if (Clock::now() >= deadline)
                throw std::runtime_error("Transaction begin timed out: another transaction is active");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    try {
        const auto &data = openDataManager(*storage_);
        // Saves what pending changes this transaction will not own, and keeps
        // saves on other threads from writing those it will.
        storage_->beginWriteTransaction();
        const std::int64_t id = nextTransactionId_.fetch_add(1);
        if (const auto wal = log(); wal && wal->isOpen())
            wal->logBegin(id);
        data->getTransactionContext().begin(id);
        data->getPersistenceManager()->setInTransaction(true);
        writeActive_ = true;
        Transaction transaction(id, this, storage_);
        transaction.writerHold_ = &lockWord_;
        return transaction;
    } catch (...) {
        storage_->endWriteTransaction();
        lockWord_.store(0);
        throw;
    }
}

Transaction TransactionManager::beginReadOnlyTransactionWithTimeout(std::int64_t timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::int32_t word = lockWord_.load();
    bool admitted = false;
    while (!admitted && word >= 0 && writersWaiting_.load() == 0)
        admitted = lockWord_.compare_exchange_weak(word, word + 1);
    if (!admitted) {
        const Waiter waiter(*this, false);
        for (;;) {
            word = lockWord_.load();
            if (word >= 0 && !waiter.behindOthers()) {
                if (lockWord_.compare_exchange_weak(word, word + 1))
                    break;
                continue;
            }
            if (Clock::now() >= deadline)
                throw std::runtime_error("Read-only transaction begin timed out: a write transaction is blocking");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    try {
        const std::int64_t id = nextTransactionId_.fetch_add(1);
        auto snapshot = currentSnapshot();
        auto ticket = std::make_shared<ReadOnlyTicket>();
        Transaction transaction(id, this, storage_);
        transaction.readOnly_ = true;
        transaction.readerHold_ = &lockWord_;
        transaction.snapshot_ = snapshot;
        transaction.ticket_ = ticket;
        tlsReadSnapshot = std::move(snapshot);
        tlsReadOnlyTransaction = true;
        tlsReadOnlyTicket = std::move(ticket);
        return transaction;
    } catch (...) {
        lockWord_.fetch_sub(1);
        throw;
    }
}

void TransactionManager::commitTransaction(Transaction &transaction) {
    if (transaction.state_ != Transaction::ACTIVE)
        return;
    if (transaction.readOnly_)
        endReadOnly(transaction, Transaction::COMMITTED);
    else
        commitReadWrite(transaction);
}

void TransactionManager::commitReadWrite(Transaction &transaction) {
    const auto &data = openDataManager(*storage_);
    const auto wal = log();
    const bool logged = wal && wal->isOpen();
    const auto &pending = data->getPersistenceManager();
    // Structures that hold changes in memory (tree nodes, index roots) write them
    // now, so the log below and the save carry them with the transaction.
    data->getPendingWrites()->writeAll();

    if (logged) {
        // A segment the save will write into is checked before the commit is
        // logged: a replay of the commit would stamp over damage in it.
        storage_->verifySegmentsBeforeCommit(*pending);
        // Every pending image goes before the commit record, not only the node
        // and edge changes: a crash inside the save below is then repaired by
        // replaying the whole transaction (properties, blobs, indexes, state too).
        const auto started = Clock::now();
        wal->logPending(transaction.id_, *pending);
        wal->logCommit(transaction.id_);
        TimingStatistics::record("wal.commit_sync", TimingStatistics::nanosSince(started));
    }

    // With the commit record on disk the transaction is committed: a failed save
    // must not roll it back (the file may hold part of it, and recovery would
    // bring all of it back), nor fail the commit, which a caller would take for
    // one that did not happen. Its changes stay pending for the next save.
    std::exception_ptr failure;
    try {
        const auto started = Clock::now();
        storage_->saveTransaction(logged);
        TimingStatistics::record("txn.save", TimingStatistics::nanosSince(started));
        data->releaseDeferredFrees();
    } catch (...) {
        // Without a log nothing made the commit durable: it stays active, and the
        // caller rolls it back.
        if (!logged)
            throw;
        failure = std::current_exception();
    }

    // Readers of a snapshot read every id it lacks from the file, and no writer
    // changes the file while they hold the lock word: once the save succeeded
    // the file is the committed state, and only a failed save leaves committed
    // changes that the snapshot must carry.
    // Commits are published one at a time: the next version is this one's.
    if (const auto &states = data->getStateManager())
        states->transactionCommitted(static_cast<std::uint64_t>(nextVersion_.load()));
    publish(failure ? pending->buildCommittedSnapshot() : std::make_shared<CommittedSnapshot>());
    data->getTransactionContext().clear();
    data->getPersistenceManager()->setInTransaction(false);
    // From here saves on other threads may write what is pending: all of it is
    // committed. The checkpoint follows, as the log may be reset only once no
    // transaction is open.
    storage_->endWriteTransaction();
    const bool checkpointWanted = storage_->takeCheckpointWanted();
    if (!failure && logged && (checkpointWanted || wal->writtenOffset() > wal->checkpointThreshold())) {
        try {
            const auto checkpointStarted = Clock::now();
            storage_->checkpointLog();
            TimingStatistics::record("checkpoint", TimingStatistics::nanosSince(checkpointStarted));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    transaction.state_ = Transaction::COMMITTED;
    writeActive_ = false;
    transaction.releaseWriterHold();
    if (failure)
        reportFailureAfterCommit(failure, wal->path());
}

void TransactionManager::reportFailureAfterCommit(const std::exception_ptr &failure, const std::string &logPath) {
    std::string reason = "unknown error";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        reason = e.what();
    } catch (...) {
    }
    Logger::error("A commit is on disk in the write-ahead log {}, but bringing it into the database file failed: {}; "
                  "the next save or close tries again",
                  logPath, reason);
}

void TransactionManager::publish(std::shared_ptr<CommittedSnapshot> snapshot) {
    std::unique_lock lock(snapshotMutex_);
    snapshot->version = static_cast<std::uint64_t>(nextVersion_.fetch_add(1));
    snapshot_ = std::move(snapshot);
}

void TransactionManager::rollbackTransaction(Transaction &transaction) {
    if (transaction.state_ != Transaction::ACTIVE)
        return;
    if (transaction.readOnly_) {
        endReadOnly(transaction, Transaction::ROLLED_BACK);
        return;
    }
    std::exception_ptr failure;
    if (storage_->isOpen() && storage_->getDataManager()) {
        const auto &data = storage_->getDataManager();
        try {
            data->rollbackActiveTransaction();
        } catch (...) {
            failure = std::current_exception();
            // Whatever the undo reached, the transaction's changes must go.
            try {
                data->getPendingWrites()->discardAll();
                data->getPersistenceManager()->clearAll();
                data->clearCache();
                data->getStateManager()->rebuildKeyIndex();
            } catch (...) {
            }
        }
        data->getTransactionContext().clear();
        data->getPersistenceManager()->setInTransaction(false);
        if (const auto wal = log(); wal && wal->isOpen()) {
            try {
                wal->logRollback(transaction.id_);
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
    }
    storage_->forgetRolledBackIds();
    // A failed rollback still ends the transaction: the next writer must not
    // wait on a lock that nobody will release.
    storage_->endWriteTransaction();
    transaction.state_ = Transaction::ROLLED_BACK;
    writeActive_ = false;
    transaction.releaseWriterHold();
    if (failure)
        std::rethrow_exception(failure);
}

void TransactionManager::endReadOnly(Transaction &transaction, Transaction::State finalState) {
    if (transaction.ticket_) {
        transaction.ticket_->ended.store(true, std::memory_order_release);
        // Only the beginning thread may clear its variables; another thread's
        // check of the ticket clears them there.
        if (tlsReadOnlyTicket == transaction.ticket_) {
            tlsReadOnlyTicket.reset();
            tlsReadSnapshot.reset();
            tlsReadOnlyTransaction = false;
        }
        transaction.ticket_.reset();
    }
    transaction.snapshot_.reset();
    transaction.state_ = finalState;
    transaction.releaseReaderHold();
}

} // namespace graph::storage
