#pragma once

#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

#include "query/ExecutionContext.hpp"
#include "query/execution/PhysicalOperator.hpp"
#include "storage/constraints/ConstraintManager.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace graph::query::testing {

using Params = std::unordered_map<std::string, PropertyValue>;

// What one statement gave: its rows, the sizes of the root's batches, the
// root's columns and whether it changed the schema.
struct StatementResult {
    std::vector<execution::Record> rows;
    std::vector<size_t> batches;
    std::vector<std::string> columns;
    bool schemaChanged = false;
};

// A database wired as the engine wires it (log, index manager, constraint
// manager as validator) that runs Cypher text through the parser, the plan
// converter and the operators inside one write transaction: committed when
// the statement succeeds, rolled back when it throws. Checks: reopen (the
// graph must come back the same) and consistency (adjacency agrees at both
// ends, every index lookup equals a scan, every constraint holds).
class WriteFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Closes the database and opens an empty one at a new path.
    void freshDatabase();

    // input: rows handed to the plan's first operator in place of an earlier
    // MATCH (rows of a cartesian product, or an OPTIONAL MATCH's nulls).
    StatementResult run(const std::string &text, const Params &params = {},
                        const std::vector<execution::Record> &input = {});
    // The message of the std::exception run throws; "" when none is thrown.
    std::string errorOf(const std::string &text, const Params &params = {},
                        const std::vector<execution::Record> &input = {});

    void expectConsistent();
    // Reopens and expects the same graph back, then consistency.
    void reopenAndCheck();

    // The graph without identifiers, one sorted line per entity:
    //   (:A:B {k: v, ...})           for a node
    //   (:A {..})-[:T {..}]->(:B {..}) for an edge
    std::string graphText();
    storage::DataManager &data() { return db_->data(); }
    int64_t nodeCount();
    // The first node (lowest id) carrying label; throws when none does.
    Node nodeWith(const std::string &label);

    graph::testing::TempDir dir_;
    std::unique_ptr<graph::testing::TestDatabase> db_;
    std::shared_ptr<storage::constraints::ConstraintManager> constraints_;
    ExecutionContext context_;

private:
    void startConstraints();
    int databases_ = 0;
    // Per indexed key, every value an earlier check saw, so a value that left
    // the graph is still looked up (the index must have dropped it too).
    std::map<std::string, std::map<std::string, PropertyValue>> probes_;
};

} // namespace graph::query::testing
