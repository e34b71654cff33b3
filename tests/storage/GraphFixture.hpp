#pragma once

#include "FileStorageFixture.hpp"

#include "storage/FileStorage.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace graph::storage::testing {

// A database opened through FileStorage (no log), small-graph builders, and one
// write transaction at a time run by the transaction manager.
class GraphTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    void TearDown() override { close(); }

    void open() {
        db_.open();
        dm_ = db_.storage->getDataManager();
    }
    // An open transaction is rolled back first.
    void close() {
        transaction_.reset();
        dm_.reset();
        db_.close();
    }
    void reopen() {
        db_.storage->save();
        close();
        open();
    }

    std::int64_t addNode(std::int64_t label = 0) {
        Node node(0, label);
        dm_->addNode(node);
        return node.id;
    }
    std::int64_t addEdge(std::int64_t source, std::int64_t target, std::int64_t type = 0) {
        Edge edge(0, source, target, type);
        dm_->addEdge(edge);
        return edge.id;
    }

    void begin() { transaction_.emplace(db_.transactions->beginTransaction()); }
    void commit() {
        transaction_->commit();
        transaction_.reset();
    }
    void rollback() {
        transaction_->rollback();
        transaction_.reset();
    }

    static std::vector<std::int64_t> idsOf(const std::vector<Edge> &edges);
    std::vector<std::int64_t> out(std::int64_t node) { return idsOf(dm_->getEdgesForNode(node, "out")); }
    std::vector<std::int64_t> in(std::int64_t node) { return idsOf(dm_->getEdgesForNode(node, "in")); }

    // Slot images of every live node and edge, by identifier.
    std::map<std::int64_t, std::vector<std::uint8_t>> nodeImages();
    std::map<std::int64_t, std::vector<std::uint8_t>> edgeImages();

    // Every list of every live node runs head to tail with matching back links
    // and only the node's own edges, and every live edge sits exactly once in
    // its source's outgoing and once in its target's incoming list.
    void expectAdjacencyConsistent();

    graph::testing::TempDir dir_;
    graph::testing::TestDatabase db_{dir_.file("graph.db")};
    // The storage under the name the tests use; it follows db_ across reopens.
    std::shared_ptr<FileStorage> &storage_ = db_.storage;
    std::shared_ptr<DataManager> dm_;
    std::optional<Transaction> transaction_;
};

} // namespace graph::storage::testing
