#pragma once

#include "FileStorageFixture.hpp"

#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace graph::storage::testing {

// A database opened through FileStorage, small-graph builders, and a write
// transaction driven the way the transaction manager drives the data layer:
// begin = context begun and auto-flush paused; commit = save, then the deferred
// frees released, then the context cleared; rollback = rollbackActiveTransaction,
// then the context cleared.
class GraphTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    void TearDown() override { close(); }

    void open() {
        storage_ = openStorage(dir_.file("graph.db"));
        dm_ = storage_->getDataManager();
    }
    void close() {
        dm_.reset();
        if (storage_)
            storage_->close();
        storage_.reset();
    }
    void reopen() {
        storage_->save();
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

    void begin() {
        dm_->getTransactionContext().begin(++lastTransaction_);
        dm_->getPersistenceManager()->setInTransaction(true);
    }
    void commit() {
        storage_->save();
        dm_->releaseDeferredFrees();
        dm_->getTransactionContext().clear();
        dm_->getPersistenceManager()->setInTransaction(false);
    }
    void rollback() {
        dm_->rollbackActiveTransaction();
        dm_->getTransactionContext().clear();
        dm_->getPersistenceManager()->setInTransaction(false);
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
    std::unique_ptr<FileStorage> storage_;
    std::shared_ptr<DataManager> dm_;
    std::int64_t lastTransaction_ = 0;
};

} // namespace graph::storage::testing
