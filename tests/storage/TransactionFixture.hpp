#pragma once

#include "storage/FileStorage.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/wal/WALManager.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace graph::storage::testing {

// One live node or edge as the database reads it back: slot image fields that
// matter and its property map rendered as text.
struct EntityDump {
    std::vector<std::int64_t> fields;
    std::map<std::string, std::string> properties;
    bool operator==(const EntityDump &other) const { return fields == other.fields && properties == other.properties; }
};
struct GraphDump {
    std::map<std::int64_t, EntityDump> nodes;
    std::map<std::int64_t, EntityDump> edges;
};

// Nodes and edges compared apart, so a failure says which of them differ.
inline void expectSameGraph(const GraphDump &actual, const GraphDump &expected) {
    EXPECT_EQ(actual.nodes, expected.nodes);
    EXPECT_EQ(actual.edges, expected.edges);
}

// A database opened the way the engine opens one: storage, then the log with
// recovery, then the transaction manager. crashCopy() takes the files as a
// killed process would leave them (page cache included) for reopening elsewhere.
class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override { open(path_); }
    void TearDown() override;

    void open(const std::string &path);
    // Clean close: storage first (which syncs and deletes the log).
    void close();
    // Copies the database and its log as they are now to `to` (and to + "-wal").
    void crashCopy(const std::string &to) const;
    // Drops everything without closing, as if the process died: the log stays.
    void abandon();

    DataManager &data() { return *storage_->getDataManager(); }

    // A node with the label token 1 and the given properties.
    std::int64_t addNode(const PropertyMap &properties = {});
    std::int64_t addEdge(std::int64_t source, std::int64_t target, const PropertyMap &properties = {});

    GraphDump dump();
    // Every live edge sits once in its source's outgoing and once in its
    // target's incoming list, and every list holds only live edges of its node.
    void expectAdjacencyConsistent();

    graph::testing::TempDir dir_;
    std::string path_ = dir_.file("txn.db");
    std::shared_ptr<FileStorage> storage_;
    std::shared_ptr<wal::WALManager> log_;
    std::unique_ptr<TransactionManager> manager_;
};

} // namespace graph::storage::testing
