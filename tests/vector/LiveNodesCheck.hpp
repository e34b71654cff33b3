#pragma once

#include "core/Database.hpp"
#include "query/QueryEngine.hpp"
#include "query/QueryResult.hpp"
#include "query/indexes/IndexManager.hpp"
#include "query/indexes/VectorIndexManager.hpp"
#include "storage/FileStorage.hpp"
#include "vector/DiskANNIndex.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace graph::vector::testing {

// A database file written by statements, as a user writes it: each run is a
// committed transaction of its own; reopen() closes the file and opens it
// again.
class StatementDatabase {
public:
    void open(const std::string &path) {
        path_ = path;
        database_.emplace(path_, storage::FileStorage::OpenOrCreate, 20000);
        database_->open();
    }
    void reopen() {
        close();
        open(path_);
    }
    void close() {
        database_->close();
        database_.reset();
    }
    Database &database() { return *database_; }
    // Runs in the transaction the caller holds.
    query::QueryResult execute(const std::string &text, const PropertyMap &parameters = {}) {
        query::ExecutionContext context;
        context.parameters = parameters;
        return database_->getQueryEngine()->execute(text, std::move(context));
    }
    query::QueryResult run(const std::string &text, const PropertyMap &parameters = {}) {
        storage::Transaction txn = database_->beginTransaction();
        query::QueryResult result = execute(text, parameters);
        txn.commit();
        return result;
    }
    std::shared_ptr<DiskANNIndex> index(const std::string &name) {
        return database_->getQueryEngine()->getIndexManager()->getVectorIndexManager()->getIndex(name);
    }

private:
    std::string path_;
    std::optional<Database> database_;
};

// The vectors of rows (id(n), n.emb), by node id.
inline std::map<std::int64_t, std::vector<float>> vectorsById(const std::vector<query::ResultRow> &rows) {
    std::map<std::int64_t, std::vector<float>> live;
    for (const query::ResultRow &row : rows) {
        std::vector<float> &vector = live[std::get<PropertyValue>(row[0]).asInteger()];
        for (const PropertyValue &x : std::get<PropertyValue>(row[1]).asList())
            vector.push_back(static_cast<float>(x.asDouble()));
    }
    return live;
}

// The index holds exactly the live nodes, and a search for a topK above
// their count returns every one of them.
inline void expectSearchReturnsEveryLiveNode(DiskANNIndex &index,
                                             const std::map<std::int64_t, std::vector<float>> &live) {
    ASSERT_EQ(index.size(), live.size());
    std::set<std::int64_t> all, expected;
    for (const auto &[id, distance] : index.search(live.begin()->second, live.size() + 10))
        all.insert(id);
    for (const auto &[id, vector] : live)
        expected.insert(id);
    EXPECT_EQ(all, expected) << "a topK above the count returns every live node";
}

} // namespace graph::vector::testing
