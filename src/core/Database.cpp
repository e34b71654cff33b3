#include "core/Database.hpp"

#include "core/Logger.hpp"
#include "core/SystemConfigManager.hpp"
#include "core/ThreadPool.hpp"
#include "query/QueryEngine.hpp"
#include "storage/FileStorage.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/wal/WALManager.hpp"
#include "storage/wal/WALRecovery.hpp"

#include <filesystem>
#include <stdexcept>

namespace graph {

Database::Database(std::string path, std::int32_t openMode, std::uint64_t pageCapacity)
    : path_(std::move(path)), storage_(std::make_shared<storage::FileStorage>(path_, pageCapacity, openMode)) {}

Database::~Database() {
    try {
        close();
    } catch (...) {
    }
    releaseComponents();
    // The storage may still save (its destructor closes a storage whose close
    // failed above); it must not reach a pool that is gone.
    storage_->setThreadPool(nullptr);
}

void Database::open() {
    if (storage_->isOpen()) {
        // Nothing, or the refusal of a child made by fork() after the open.
        storage_->open();
        return;
    }
    storage_->open();
    try {
        // Replay before anything reads the file: configuration, tokens, index
        // roots and constraints all live in it. The configuration is read
        // before the open writes anything, so a refusal there leaves the file
        // as it was too.
        wal_ = storage::wal::WALRecovery::openAndRecover(*storage_, [this] {
            configManager_ = std::make_shared<config::SystemConfigManager>(storage_->getSystemStateManager(), storage_);
            configManager_->loadAndApply();
        });
        transactionManager_ = std::make_unique<storage::TransactionManager>(storage_, wal_);
        storage_->getDataManager()->getEventDispatcher().registerObserver(configManager_);
        // The index trees in the file name nodes and relationships by id; a
        // compacting pass that renumbers them with no index layer listening
        // would leave every moved entry naming another entity.
        storage_->requireRenumberingListener();
    } catch (...) {
        releaseComponents();
        // Not a close, which would save, write the header and cut the file: a
        // refused open leaves it, and a log that was there, as it found them.
        storage_->abandonOpen();
        throw;
    }
}

bool Database::openIfExists() {
    if (isOpen()) {
        open();
        return true;
    }
    if (!std::filesystem::exists(path_))
        return false;
    open();
    return isOpen();
}

bool Database::isOpen() const { return storage_ && storage_->isOpen(); }

bool Database::isOpenInThisProcess() const { return storage_ && storage_->isOpenInThisProcess(); }

void Database::close() {
    if (!isOpen())
        return;
    if (isOpenInThisProcess()) {
        try {
            loadIndexesBeforeCompaction();
        } catch (const std::exception &e) {
            // The close goes on; without the index layer listening, the storage
            // keeps its compaction for a later open.
            Logger::error("Indexes of {} could not be loaded before its close: {}", path_, e.what());
        }
    }
    // The storage's close saves and syncs the file and deletes the log only
    // after that; a failure throws here with everything still open.
    storage_->close();
    releaseComponents();
}

void Database::save() {
    if (!isOpen())
        throw std::runtime_error("Database must be open before saving");
    loadIndexesBeforeCompaction();
    storage_->checkedFlush();
}

void Database::loadIndexesBeforeCompaction() {
    // A compacting pass renumbers what the index trees name; the index layer
    // re-files it only if it is listening. Without compaction a save or close
    // moves nothing, so a host that only opens and closes loads no indexes.
    if (!storage_->isCompactionEnabled())
        return;
    std::lock_guard lock(componentsMutex_);
    ensureQueryEngineLocked();
}

void Database::releaseComponents() noexcept {
    std::lock_guard lock(componentsMutex_);
    queryEngine_.reset();
    transactionManager_.reset();
    wal_.reset();
    configManager_.reset();
    threadPoolMade_ = false;
}

void Database::ensureThreadPoolLocked() {
    if (threadPoolMade_)
        return;
    const auto size = static_cast<std::uint64_t>(configManager_ ? configManager_->getThreadPoolSize() : 1);
    if (threadPool_) {
        // A pool from an earlier open or resize is reused: whoever still
        // holds it must not find it gone.
        threadPool_->resize(size);
        threadPoolMade_ = true;
        return;
    }
    auto pool = std::make_shared<concurrent::ThreadPool>(size);
    storage_->setThreadPool(pool.get());
    if (queryEngine_)
        queryEngine_->setThreadPool(pool.get());
    threadPool_ = std::move(pool);
    threadPoolMade_ = true;
}

void Database::ensureQueryEngineLocked() {
    ensureThreadPoolLocked();
    if (queryEngine_)
        return;
    auto engine = std::make_shared<query::QueryEngine>(storage_);
    engine->setThreadPool(threadPool_.get());
    engine->setConfigManager(configManager_.get());
    queryEngine_ = std::move(engine);
}

std::shared_ptr<query::QueryEngine> Database::getQueryEngine() {
    if (!isOpen())
        return nullptr;
    std::lock_guard lock(componentsMutex_);
    ensureQueryEngineLocked();
    return queryEngine_;
}

storage::Transaction Database::beginTransaction() {
    open();
    {
        // Index and constraint observers must be registered before the first
        // write, whoever makes it.
        std::lock_guard lock(componentsMutex_);
        ensureQueryEngineLocked();
    }
    return transactionManager_->beginTransaction();
}

storage::Transaction Database::beginReadOnlyTransaction() {
    open();
    {
        // Made before any transaction of ours is open: the index manager's
        // first use may write, which a read-only transaction on this thread refuses.
        std::lock_guard lock(componentsMutex_);
        ensureQueryEngineLocked();
    }
    return transactionManager_->beginReadOnlyTransaction();
}

bool Database::hasActiveTransaction() const {
    return transactionManager_ && transactionManager_->hasActiveTransaction();
}

void Database::setThreadPoolSize(std::uint64_t threads) {
    std::lock_guard lock(componentsMutex_);
    if (threadPool_) {
        // Resized in place: running scans hold the pool and go on submitting to it.
        threadPool_->resize(threads);
        return;
    }
    auto pool = std::make_shared<concurrent::ThreadPool>(threads);
    storage_->setThreadPool(pool.get());
    threadPool_ = std::move(pool);
}

concurrent::ThreadPool *Database::getThreadPool() const {
    std::lock_guard lock(componentsMutex_);
    return threadPool_.get();
}

} // namespace graph
