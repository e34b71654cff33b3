/*
 * Builds the storage layers in order and takes them down again, with the options deciding which
 * optional ones exist. Open sets up storage, then log, transaction manager and indexes; close can
 * run repeatedly, since it skips a null storage and resetting empty pointers does nothing. The
 * destructor relies on that after an explicit close.
 */
#include "support/TestDatabase.hpp"

#include "query/indexes/IndexManager.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/wal/WALManager.hpp"
#include "storage/wal/WALRecovery.hpp"

#include <filesystem>
#include <utility>

namespace graph::testing {

TestDatabase::TestDatabase(std::string path) : TestDatabase(std::move(path), Options{}) {}

TestDatabase::TestDatabase(std::string path, Options options) : options(options), path_(std::move(path)) {}

TestDatabase::~TestDatabase() {
    try {
        close();
    } catch (...) {
    }
}

void TestDatabase::open(std::int32_t mode) {
    storage = std::make_shared<storage::FileStorage>(path_, options.pages, mode);
    storage->open();
    if (options.log) {
        try {
            log = storage::wal::WALRecovery::openAndRecover(*storage);
        } catch (...) {
            // As the engine does: a refused open writes nothing.
            storage->abandonOpen();
            throw;
        }
    }
    // log is null here when the log option is off.
    transactions = std::make_unique<storage::TransactionManager>(storage, log);
    if (options.indexes) {
        indexes = std::make_shared<query::indexes::IndexManager>(storage);
        indexes->initialize();
    }
}

// The path changes before opening, so a later reopen uses it too.
void TestDatabase::open(const std::string &path, std::int32_t mode) {
    path_ = path;
    open(mode);
}

void TestDatabase::close() {
    transactions.reset();
    if (storage)
        storage->close();
    // Indexes and log are let go only after the storage has closed.
    indexes.reset();
    storage.reset();
    log.reset();
}

void TestDatabase::reopen() {
    close();
    open(storage::FileStorage::Open);
}

void TestDatabase::copyFiles(const std::string &to) const {
    const auto overwrite = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(path_, to, overwrite);
    if (std::filesystem::exists(path_ + "-wal"))
        std::filesystem::copy_file(path_ + "-wal", to + "-wal", overwrite);
}

// Needs an open database, since storage is null after close.
storage::DataManager &TestDatabase::data() const { return *storage->getDataManager(); }

} // namespace graph::testing
