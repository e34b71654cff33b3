#pragma once

#include "storage/FileStorage.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/wal/WALManager.hpp"
#include "support/GraphDump.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace graph::storage::testing {

using graph::testing::dumpGraph;
using graph::testing::expectSameGraph;
using graph::testing::GraphDump;

// What a read-only begin reports when a writer holds the database too long.
inline constexpr const char *kReaderTimeout = "Read-only transaction begin timed out: a write transaction is blocking";

// A database opened the way the engine opens one: storage, then the log with
// recovery, then the transaction manager. crashCopy() takes the files as a
// killed process would leave them (page cache included) for reopening elsewhere.
class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override { open(path_); }
    void TearDown() override;

    void open(const std::string &path) { db_.open(path); }
    // Clean close: storage first (which syncs and deletes the log).
    void close() { db_.close(); }
    // Copies the database and its log as they are now to `to` (and to + "-wal").
    void crashCopy(const std::string &to) const { db_.copyFiles(to); }
    // Drops everything without closing, as if the process died: the log stays.
    void abandon();
    // Closes cleanly and opens `copy` (taken by crashCopy) with recovery; returns
    // its graph once its adjacency lists have been checked.
    GraphDump reopenCopy(const std::string &copy);

    DataManager &data() { return db_.data(); }

    // A node with the label token 1 and the given properties.
    std::int64_t addNode(const PropertyMap &properties = {});
    std::int64_t addEdge(std::int64_t source, std::int64_t target, const PropertyMap &properties = {});

    GraphDump dump() { return dumpGraph(data()); }
    // Every live edge sits once in its source's outgoing and once in its
    // target's incoming list, and every list holds only live edges of its node.
    void expectAdjacencyConsistent();

    graph::testing::TempDir dir_;
    std::string path_ = dir_.file("txn.db");
    graph::testing::TestDatabase db_{path_, {.pages = 1000, .log = true}};
    // The names the tests use; they follow db_ across reopens.
    std::shared_ptr<FileStorage> &storage_ = db_.storage;
    std::shared_ptr<wal::WALManager> &log_ = db_.log;
    std::unique_ptr<TransactionManager> &manager_ = db_.transactions;
};

} // namespace graph::storage::testing
