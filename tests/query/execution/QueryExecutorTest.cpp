/*
 * Runs QueryExecutor::execute and formatExecutionPlan over hand-built operator trees, with no
 * query text involved. A scripted root is loaded with batches and moved into execute, and the
 * returned columns and rows are then compared. The test gives the root up with that move, so
 * anything it wants to observe afterwards, such as the number of closes, is written through a
 * pointer to one of its own locals. The plan text test pulls no rows and only links operators
 * through their child pointers.
 */
#include "query/execution/QueryExecutor.hpp"

#include "query/ExecutionContext.hpp"
#include "query/QueryGuard.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace graph::query::execution {
namespace {

// Hands out the batches it was given, then none; counts its closes.
class ScriptedOperator : public PhysicalOperator {
public:
    ScriptedOperator(std::vector<std::string> outputs, std::deque<Batch> batches)
        : outputs_(std::move(outputs)), batches_(std::move(batches)) {}
    void open() override {}
    Batch produce() override {
        if (batches_.empty())
            return std::nullopt;
        // The batch has to be moved out before pop_front destroys the element that held it.
        Batch batch = std::move(batches_.front());
        batches_.pop_front();
        return batch;
    }
    void close() override {
        // The counter is optional, so operators that nobody watches leave it null.
        if (closedCount)
            ++*closedCount;
    }
    std::vector<std::string> getOutputVariables() const override { return outputs_; }
    std::string toString() const override { return "Scripted"; }
    std::vector<PhysicalOperator *> getChildren() const override { return children; }

    // Refers to an int owned by the test, which must outlive the run.
    int *closedCount = nullptr;
    // Not owned: the plan text test points these at operators on its own stack.
    std::vector<PhysicalOperator *> children;

private:
    std::vector<std::string> outputs_;
    std::deque<Batch> batches_;
};

TEST(QueryExecutorTest, CellsFollowTheColumnsAndTheirBindings) {
    Record row;
    // Two names are bound twice to fix the order of lookup. A node wins over a value under "both",
    // and a value wins over an edge under "valueAndEdge".
    row.setNode("both", Node(7, 0));
    row.setValue("both", PropertyValue(int64_t{1}));
    row.setValue("valueAndEdge", PropertyValue("v"));
    row.setEdge("valueAndEdge", Edge(9, 1, 2, 0));
    // Names that start with "__anon_" are left out of the result, while plain "__anon" stays. Six
    // output variables therefore give five columns.
    row.setValue("__anon_1", PropertyValue(true));
    row.setValue("__anon", PropertyValue(false));
    auto root = std::make_unique<ScriptedOperator>(
        std::vector<std::string>{"both", "valueAndEdge", "__anon_1", "__anon", "unbound", "both"},
        std::deque<Batch>{RecordBatch{row}});
    const QueryResult result = QueryExecutor::execute(std::move(root));
    EXPECT_EQ(result.columns, (std::vector<std::string>{"both", "valueAndEdge", "__anon", "unbound", "both"}));
    ASSERT_EQ(result.rows.size(), 1u);
    const auto &cells = result.rows[0];
    ASSERT_EQ(cells.size(), 5u) << "one cell per column, a repeated column too";
    EXPECT_EQ(std::get<Node>(cells[0]).id, 7);
    EXPECT_EQ(std::get<PropertyValue>(cells[1]), PropertyValue("v"));
    EXPECT_EQ(std::get<PropertyValue>(cells[2]), PropertyValue(false));
    // A column that the row does not bind still gets its cell, holding null, so later cells keep
    // their positions.
    EXPECT_TRUE(std::get<PropertyValue>(cells[3]).isNull());
    EXPECT_EQ(std::get<Node>(cells[4]).id, 7);
}

// Rows without columns add nothing but a tick each as the root hands them on;
// an empty batch is a batch (one tick, and the executor pulls again); the
// root is closed after the last pull.
TEST(QueryExecutorTest, BatchesTicksAndClose) {
    QueryGuard guard(0, 0);
    ExecutionContext context;
    context.guard = &guard;
    auto root = std::make_unique<ScriptedOperator>(std::vector<std::string>{},
                                                   std::deque<Batch>{RecordBatch{Record(), Record()}, RecordBatch{}});
    // Has to be set before the root is moved away, since the operator reaches the guard through
    // this context.
    root->executionContext = &context;
    int closed = 0;
    root->closedCount = &closed;
    const QueryResult result = QueryExecutor::execute(std::move(root));
    EXPECT_TRUE(result.rows.empty());
    EXPECT_TRUE(result.columns.empty());
    EXPECT_EQ(guard.ticks(), 4u);
    EXPECT_EQ(closed, 1);
}

TEST(QueryExecutorTest, FailureSkipsClose) {
    struct Failing : ScriptedOperator {
        Failing() : ScriptedOperator({"x"}, {}) {}
        // Throws on the first pull, so the exception crosses execute before a batch exists.
        Batch produce() override { throw std::runtime_error("boom"); }
    };
    int closed = 0;
    auto root = std::make_unique<Failing>();
    root->closedCount = &closed;
    EXPECT_THROW(QueryExecutor::execute(std::move(root)), std::runtime_error);
    EXPECT_EQ(closed, 0);
    // A null root is no error: it gives a result without columns.
    EXPECT_TRUE(QueryExecutor::execute(nullptr).columns.empty());
}

TEST(QueryExecutorTest, PlanText) {
    EXPECT_EQ(formatExecutionPlan(nullptr), "Null Plan");
    ScriptedOperator leaf1({}, {}), leaf2({}, {}), middle({}, {}), root({}, {});
    middle.children = {&leaf1};
    root.children = {&middle, &leaf2};
    EXPECT_EQ(formatExecutionPlan(&leaf1), "\nExecution Plan:\n└── Scripted\n");
    // A child with a later sibling gets a tee and a vertical bar beside its own subtree. The last
    // child gets a corner and blanks below it, and the root is drawn as a last child.
    EXPECT_EQ(formatExecutionPlan(&root), "\nExecution Plan:\n"
                                          "└── Scripted\n"
                                          "    ├── Scripted\n"
                                          "    │   └── Scripted\n"
                                          "    └── Scripted\n");
}

} // namespace
} // namespace graph::query::execution
