/*
 * Gives operator tests a real database in a temporary directory, small graphs to fill it with and
 * a way to run an operator tree. The node and edge helpers write straight to the data manager, and
 * node notes each name so that column can turn result rows back into names. A tree goes through
 * run, which binds the pool and the context, opens the root, pulls it until it ends and closes it.
 * ScriptedSource can serve as the leaf of such a tree when a test needs exact batch sizes or a
 * count of pulls.
 */
#pragma once

#include "support/OpenStorage.hpp"
#include "support/TempDir.hpp"

#include "core/ThreadPool.hpp"
#include "query/ExecutionContext.hpp"
#include "query/execution/PhysicalOperator.hpp"
#include "query/execution/PhysicalPlanConverter.hpp"
#include "query/indexes/IndexManager.hpp"
#include "query/logical/LogicalOperator.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/wal/WALManager.hpp"
#include "storage/wal/WALRecovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace graph::query::testing {

// A fresh database with an index manager, helpers that build small graphs
// (named nodes, typed edges) and run operator trees to completion.
class OperatorFixture : public ::testing::Test {
protected:
    // Each step uses the ones before it: the log is opened and recovered against the open storage,
    // and the transaction manager needs both.
    void SetUp() override {
        storage_ = graph::testing::openStorage(dir_.file("ops.db"));
        log_ = storage::wal::WALRecovery::openAndRecover(*storage_);
        transactions_ = std::make_unique<storage::TransactionManager>(storage_, log_);
        indexes_ = std::make_shared<indexes::IndexManager>(storage_);
        indexes_->initialize();
    }

    // The transaction manager goes before the storage is closed, and the fixture drops its own
    // hold on the storage last.
    void TearDown() override {
        transactions_.reset();
        storage_->close();
        indexes_.reset();
        storage_.reset();
    }

    const std::shared_ptr<storage::DataManager> &data() { return storage_->getDataManager(); }

    int64_t node(const std::string &name, const std::vector<std::string> &labels = {}, PropertyMap properties = {}) {
        // emplace keeps an entry that is already there, so a "name" passed in properties wins over
        // the argument in the stored node, though names_ still records the argument.
        properties.emplace("name", PropertyValue(name));
        Node n(0, 0);
        for (const std::string &label : labels)
            n.addLabel(data()->getOrCreateTokenId(label));
        n.setProperties(properties);
        // Gives n its real id in place of the 0 it was built with, so the properties and the name
        // can only be filed after this call.
        data()->addNode(n);
        data()->addNodeProperties(n.id, properties);
        names_[n.id] = name;
        return n.id;
    }

    int64_t edge(int64_t from, int64_t to, const std::string &type, const PropertyMap &properties = {}) {
        Edge e(0, from, to, data()->getOrCreateTokenId(type));
        e.setProperties(properties);
        data()->addEdge(e);
        // An edge without properties is stored without a property entry.
        if (!properties.empty())
            data()->addEdgeProperties(e.id, properties);
        return e.id;
    }

    // Persons Ann, Bob and Cid with Ann->Bob, Ann->Cid and Bob->Cid KNOWS edges.
    void knowsTriangle() {
        const int64_t ann = node("Ann", {"Person"});
        const int64_t bob = node("Bob", {"Person"});
        const int64_t cid = node("Cid", {"Person"});
        edge(ann, bob, "KNOWS");
        edge(ann, cid, "KNOWS");
        edge(bob, cid, "KNOWS");
    }

    execution::PhysicalPlan convert(const logical::LogicalOperator &plan) {
        PhysicalPlanConverter converter(data(), indexes_, nullptr, nullptr, 0, 0);
        return converter.convert(&plan);
    }

    // Every row of one run, with the batch sizes seen on the way.
    std::vector<execution::Record> run(execution::PhysicalOperator &root, concurrent::ThreadPool *pool = nullptr,
                                       std::vector<size_t> *batchSizes = nullptr) {
        execution::bindThreadPool(&root, pool);
        // The same context serves each run of a test, so parameters or a guard put into it stay
        // until the test changes them.
        execution::bindExecutionContext(&root, &context_);
        std::vector<execution::Record> rows;
        root.open();
        // Only an empty optional ends the loop. A batch with no rows still counts as a batch and
        // is recorded with size 0.
        while (auto batch = root.next()) {
            if (batchSizes != nullptr)
                batchSizes->push_back(batch->size());
            for (auto &row : *batch)
                rows.push_back(std::move(row));
        }
        root.close();
        return rows;
    }

    // The name of the node bound under variable in each row ("-" if none).
    std::vector<std::string> column(const std::vector<execution::Record> &rows, const std::string &variable) {
        std::vector<std::string> out;
        for (const auto &row : rows) {
            const auto node = row.getNode(variable);
            // A node that was not made through node() comes out as an empty text, not as "-".
            out.push_back(node ? names_[node->id] : "-");
        }
        return out;
    }

    // Declared first and so destroyed last, after the members that work on files in it.
    graph::testing::TempDir dir_;
    std::shared_ptr<storage::FileStorage> storage_;
    std::shared_ptr<storage::wal::WALManager> log_;
    std::unique_ptr<storage::TransactionManager> transactions_;
    std::shared_ptr<indexes::IndexManager> indexes_;
    ExecutionContext context_;
    std::map<int64_t, std::string> names_;
};

// A child that hands out fixed batches and counts how often it was pulled.
class ScriptedSource : public execution::PhysicalOperator {
public:
    explicit ScriptedSource(std::vector<size_t> sizes) : sizes_(std::move(sizes)) {}
    // Goes back to the first batch, but the row numbers and the pull count run on: after sizes 3
    // and 2, a second run numbers its rows from 5.
    void open() override { next_ = 0; }
    execution::Batch produce() override {
        // Counts the pull that finds the end too, so draining n batches once takes n + 1 pulls.
        ++pulls;
        if (next_ >= sizes_.size())
            return std::nullopt;
        // A size of 0 yields an empty batch, not the end. Sizes 3, 0, 2 give rows 0 to 2, then
        // none, then 3 and 4.
        execution::RecordBatch batch(sizes_[next_++]);
        for (auto &row : batch)
            row.setValue("i", PropertyValue(counter_++));
        return batch;
    }
    void close() override {}
    std::vector<std::string> getOutputVariables() const override { return {"i"}; }
    std::string toString() const override { return "Scripted"; }
    std::vector<execution::PhysicalOperator *> getChildren() const override { return {}; }
    int pulls = 0;

private:
    std::vector<size_t> sizes_;
    size_t next_ = 0;
    int64_t counter_ = 0;
};

} // namespace graph::query::testing
