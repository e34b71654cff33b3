#pragma once

#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

#include "query/indexes/IndexManager.hpp"
#include "storage/FileStorage.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/state/SystemStateManager.hpp"
#include "storage/wal/WALManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace graph::query::indexes::testing {

// A database opened as the engine opens it (storage, log recovery, transaction
// manager) with an initialized IndexManager. reopen() closes cleanly and opens
// again, so every index must come back from the file.
class IndexManagerTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    void TearDown() override { close(); }

    void open(bool withIndexes = true) {
        db_.options.indexes = withIndexes;
        db_.open();
    }
    void close() { db_.close(); }
    void reopen(bool withIndexes = true) {
        close();
        open(withIndexes);
    }

    storage::DataManager &data() { return *storage_->getDataManager(); }
    storage::state::SystemStateManager &state() { return *storage_->getSystemStateManager(); }
    IndexManager &indexes() { return *indexes_; }

    std::int64_t label(const std::string &name) { return data().getOrCreateTokenId(name); }

    // As the engine creates: the map is set for the validators and observers,
    // then stored.
    std::int64_t addNode(const std::string &labelName, const PropertyMap &properties = {}) {
        Node node(0, labelName.empty() ? 0 : label(labelName));
        node.setProperties(properties);
        data().addNode(node);
        if (!properties.empty())
            data().addNodeProperties(node.id, properties);
        return node.id;
    }
    std::int64_t addEdge(std::int64_t source, std::int64_t target, const std::string &type,
                         const PropertyMap &properties = {}) {
        Edge edge(0, source, target, label(type));
        edge.setProperties(properties);
        data().addEdge(edge);
        if (!properties.empty())
            data().addEdgeProperties(edge.id, properties);
        return edge.id;
    }
    // With the record as read, which carries no property map: the delete finds
    // the properties the indexes must forget.
    void deleteNode(std::int64_t id) {
        Node node = data().getNode(id);
        data().deleteNode(node);
    }

    std::string metadataValue(const std::string &name) { return state().getString("sys.indexes", name, "<none>"); }

    static std::vector<std::int64_t> sorted(std::vector<std::int64_t> ids) {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    }

    graph::testing::TempDir dir_;
    std::string path_ = dir_.file("indexes.db");
    graph::testing::TestDatabase db_{path_, {.pages = 1000, .log = true, .indexes = true}};
    // The names the tests use; they follow db_ across reopens.
    std::shared_ptr<storage::FileStorage> &storage_ = db_.storage;
    std::unique_ptr<storage::TransactionManager> &transactions_ = db_.transactions;
    std::shared_ptr<IndexManager> &indexes_ = db_.indexes;
};

} // namespace graph::query::indexes::testing
