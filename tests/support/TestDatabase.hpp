#pragma once

#include "storage/FileStorage.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace graph::storage {
class DataManager;
class TransactionManager;
namespace wal {
class WALManager;
}
} // namespace graph::storage

namespace graph::query::indexes {
class IndexManager;
}

namespace graph::testing {

// A database file opened the way the engine opens one: the storage, then (when
// asked) the write-ahead log with recovery, always a transaction manager, then
// (when asked) the index manager. Reopening closes cleanly and opens the same
// file again, so whatever a test reads afterwards came back from disk. The test
// owns it; not thread-safe. Members are reset on close and rebuilt on open.
class TestDatabase {
public:
    struct Options {
        // Page pool capacity of the storage; small pools make tests evict.
        std::uint64_t pages = 10000;
        // Open the log with recovery and hand it to the transaction manager;
        // without it a commit saves straight into the file.
        bool log = false;
        // An initialized index manager over the storage.
        bool indexes = false;
    };

    explicit TestDatabase(std::string path);
    TestDatabase(std::string path, Options options);
    // Closes what is still open; errors are dropped (call close() to see them).
    ~TestDatabase();
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    void open(std::int32_t mode = storage::FileStorage::OpenOrCreate);
    // Opens the database at another path (a copy), which later opens reuse.
    void open(const std::string &path, std::int32_t mode = storage::FileStorage::OpenOrCreate);
    // Clean close: the transaction manager goes, then the storage closes (it
    // saves, syncs and deletes the log), then the rest.
    void close();
    // close(), then open the same file, which must exist.
    void reopen();
    // Copies the file and its log as they are now to `to` and to + "-wal": what
    // a killed process would leave, page cache included.
    void copyFiles(const std::string &to) const;

    bool isOpen() const { return storage != nullptr; }
    storage::DataManager &data() const;
    const std::string &path() const { return path_; }

    Options options;
    std::shared_ptr<storage::FileStorage> storage;
    std::shared_ptr<storage::wal::WALManager> log;
    std::unique_ptr<storage::TransactionManager> transactions;
    std::shared_ptr<query::indexes::IndexManager> indexes;

private:
    std::string path_;
};

} // namespace graph::testing
