/*
 * Runs CREATE statements, and two MERGE clauses in a row, against a real database and compares
 * what is stored with what is expected: the graph as text, node counts, returned rows, batch sizes
 * and error messages. The table tests start each case from a fresh database, so cases cannot
 * affect one another. Several tests call reopenAndCheck() after the write and some read the graph
 * again afterwards, so a result that is right only before that call still fails. One test skips
 * the fixture's run() and drives a converted plan by hand, because it needs a parent operator that
 * no query text asks for.
 */
#include "WriteFixture.hpp"

#include "parser/cypher/CypherParserImpl.hpp"
#include "query/execution/PhysicalPlanConverter.hpp"
#include "query/execution/Record.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"

#include <algorithm>

namespace graph::query::testing {
namespace {

using CreateTest = WriteFixture;

TEST_F(CreateTest, PatternsTable) {
    struct Case {
        const char *name;
        const char *setup;
        const char *query;
        Params params;
        const char *graph;
    };
    // The expected text is in sorted order, not in the order written: {x: 1, s: 'a'} reads back as
    // {s: 'a', x: 1}, and a relationship follows its start node. For (:A)<-[:T]-(:B) the start is
    // :B, so the line is (:B)-[:T]->(:A). A new case must follow the same order, since the whole
    // string is compared.
    const std::vector<Case> cases = {
        {"labels and literals", "", "CREATE (:A:B {x: 1, s: 'a'})", {}, "(:A:B {s: 'a', x: 1})\n"},
        {"same label twice", "", "CREATE (:A:A)", {}, "(:A)\n"},
        {"expression and parameter",
         "",
         "CREATE (n:P {v: 1 + 2, p: $p})",
         {{"p", PropertyValue(std::string("q"))}},
         "(:P {p: 'q', v: 3})\n"},
        {"map parameter",
         "",
         "CREATE (n:P $props)",
         {{"props", PropertyValue(PropertyMap{{"a", PropertyValue(int64_t{1})}, {"b", PropertyValue()}})}},
         "(:P {a: 1})\n"},
        {"null value omitted", "", "CREATE (:N {a: null, b: 2})", {}, "(:N {b: 2})\n"},
        {"outgoing",
         "",
         "CREATE (:A {id: 1})-[:T {w: 1}]->(:B {id: 2})",
         {},
         "(:A {id: 1})\n(:A {id: 1})-[:T {w: 1}]->(:B {id: 2})\n(:B {id: 2})\n"},
        {"incoming", "", "CREATE (:A)<-[:T]-(:B)", {}, "(:A)\n(:B)\n(:B)-[:T]->(:A)\n"},
        {"multi-hop",
         "",
         "CREATE (:A)-[:T]->(:B)<-[:U]-(:C)",
         {},
         "(:A)\n(:A)-[:T]->(:B)\n(:B)\n(:C)\n(:C)-[:U]->(:B)\n"},
        {"edge property from parameter",
         "",
         "CREATE (:A)-[:T {w: $w}]->(:B)",
         {{"w", PropertyValue(2.5)}},
         "(:A)\n(:A)-[:T {w: 2.5}]->(:B)\n(:B)\n"},
        {"two clauses make two nodes", "", "CREATE () CREATE ()", {}, "()\n()\n"},
        {"once per row", "", "UNWIND [1, 2] AS i CREATE (:N {i: i})", {}, "(:N {i: 1})\n(:N {i: 2})\n"},
        {"from a matched node",
         "CREATE (:A {id: 1}), (:A {id: 2})",
         "MATCH (a:A) CREATE (a)-[:T]->(:B {from: a.id})",
         {},
         "(:A {id: 1})\n(:A {id: 1})-[:T]->(:B {from: 1})\n(:A {id: 2})\n(:A {id: 2})-[:T]->(:B {from: 2})\n"
         "(:B {from: 1})\n(:B {from: 2})\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshDatabase();
        if (*c.setup != '\0')
            run(c.setup);
        run(c.query, c.params);
        EXPECT_EQ(graphText(), c.graph);
        reopenAndCheck();
        EXPECT_EQ(graphText(), c.graph);
    }
}

// The :B node has no variable, and the column list is compared whole, so a made-up name for it
// would show up as an extra column.
TEST_F(CreateTest, ReturnsTheCreatedEntitiesWithoutUnnamedColumnsBound) {
    const StatementResult result = run("CREATE (a:A {x: 1})-[r:T]->(:B) RETURN a.x, r");
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0].getValue("a.x"), PropertyValue(int64_t{1}));
    EXPECT_EQ(result.columns, std::vector<std::string>({"a.x", "r"}));
}

TEST_F(CreateTest, ManyRowsAreWrittenInBatches) {
    const StatementResult result = run("UNWIND range(1, 2500) AS i CREATE (n:N {i: i})");
    // 2500 rows split into two full batches of 1000 and the remaining 500, so the write does not
    // gather all its rows into one batch.
    EXPECT_EQ(result.batches, std::vector<size_t>({1000, 1000, 500}));
    std::vector<int64_t> seen;
    for (const execution::Record &row : result.rows) {
        const auto node = row.getNode("n");
        // Must be an ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(node.has_value());
        EXPECT_EQ(node->getProperties().at("i"), row.getValue("i"));
        seen.push_back(node->id);
    }
    // std::unique only finds neighbouring repeats, so the ids are sorted first. With no repeats it
    // returns end() and leaves the vector as it was, which also makes seen.back() the highest id.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    reopenAndCheck();
    EXPECT_EQ(nodeCount(), 2500);
    // The highest id has to hold the last value of the range, so ids must grow in row order across
    // the batches as well as within one.
    EXPECT_EQ(data().getNodeProperties(seen.back()).at("i"), PropertyValue(int64_t{2500}));
}

TEST_F(CreateTest, LaterLimitDoesNotCutTheWrite) {
    struct Case {
        const char *name;
        const char *query;
        size_t rows;
        int64_t nodes;
    };
    // rows counts what the statement returns and nodes what it stores. With three input rows and
    // LIMIT 1, one row comes back but three nodes must exist; SKIP 5 returns none and still leaves
    // three.
    const std::vector<Case> cases = {
        {"limit 0", "CREATE (n:X) RETURN n LIMIT 0", 0, 1},
        {"limit below the rows", "UNWIND [1, 2, 3] AS i CREATE (n:X) RETURN n LIMIT 1", 1, 3},
        {"skip past every row", "UNWIND [1, 2, 3] AS i CREATE (n:X) RETURN n SKIP 5", 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshDatabase();
        EXPECT_EQ(run(c.query).rows.size(), c.rows);
        EXPECT_EQ(nodeCount(), c.nodes);
    }
}

// Stands for a parent that stops before pulling, as a product with an empty
// other side does.
class OpensButNeverPulls : public execution::PhysicalOperator {
public:
    explicit OpensButNeverPulls(execution::PhysicalPlan child) : child_(std::move(child)) {}
    void open() override { child_->open(); }
    // Ends at once without touching child_, so the child sees open() and close() but no pull from
    // here.
    execution::Batch produce() override { return std::nullopt; }
    void close() override { child_->close(); }
    std::vector<std::string> getOutputVariables() const override { return {}; }
    std::string toString() const override { return "OpensButNeverPulls"; }
    std::vector<execution::PhysicalOperator *> getChildren() const override { return {child_.get()}; }

private:
    execution::PhysicalPlan child_;
};

TEST_F(CreateTest, WriteRunsWhenTheParentNeverPulls) {
    PreparedPlan plan = parser::cypher::CypherParserImpl().parseToLogicalPlan("UNWIND [1, 2] AS i CREATE (:X)");
    PhysicalPlanConverter converter(db_->storage->getDataManager(), db_->indexes, constraints_, nullptr, 0, 0);
    OpensButNeverPulls root(converter.convert(plan.root.get()));
    // The transaction spans open() to close(). The root pulls nothing, so the two nodes counted at
    // the end can only have been written during one of those two calls, and both must come before
    // commit().
    storage::Transaction transaction = db_->transactions->beginTransaction();
    root.open();
    EXPECT_EQ(root.next(), std::nullopt);
    root.close();
    transaction.commit();
    EXPECT_EQ(nodeCount(), 2);
}

TEST_F(CreateTest, LaterClauseSeesTheWrite) {
    // Two rows pass through two MERGE clauses, giving four chances to create the node. Only the
    // first may do so; the other three must find it, which leaves one node with the same id under
    // a and b.
    const StatementResult result = run("UNWIND [1, 2] AS i MERGE (a:X {v: 7}) MERGE (b:X {v: 7}) RETURN a, b");
    ASSERT_EQ(result.rows.size(), 2u);
    for (const execution::Record &row : result.rows)
        EXPECT_EQ(row.getNode("a")->id, row.getNode("b")->id);
    EXPECT_EQ(nodeCount(), 1);
}

TEST_F(CreateTest, NullEndpointFailsAndWritesNothing) {
    run("CREATE (:A)");
    execution::Record row;
    row.setNode("a", nodeWith("A"));
    // Binds b to a null value instead of leaving it out, so CREATE meets a bound name that holds
    // no node and must refuse it, not make a new node for it.
    row.setValue("b", PropertyValue());
    // Taken after the setup statement, so the comparison expects the single :A node to remain with
    // nothing added.
    const std::string before = graphText();
    EXPECT_EQ(errorOf("CREATE (a)-[:T]->(b)", {}, {row}), "Cannot create relationship: 'b' is not bound to a node");
    EXPECT_EQ(graphText(), before);
    reopenAndCheck();
}

TEST_F(CreateTest, FailingPropertyExpressionWritesNoPendingNode) {
    // No value is passed for $missing, so the expression fails. The i property beside it is valid,
    // yet not even a partly built node may be stored.
    EXPECT_NE(errorOf("UNWIND [1, 2, 3] AS i CREATE (:N {i: i, p: $missing})"), "");
    EXPECT_EQ(nodeCount(), 0);
}

} // namespace
} // namespace graph::query::testing
