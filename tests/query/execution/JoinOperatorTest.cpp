/*
 * Checks how rows from two inputs are joined, both with whole statements on a small friendship
 * graph and with operators built by hand over fixed rows. An optional match keeps each incoming
 * row and pads it with null where nothing matches; its right side is either rerun from an injected
 * row or read once and joined on shared names. A cartesian product reads its left side to the end,
 * then pairs it with the right in left-major order. Operators driven by hand are opened before the
 * first next.
 */
#include "CypherFixture.hpp"

#include "query/execution/operators/CartesianProductOperator.hpp"
#include "query/execution/operators/OptionalMatchOperator.hpp"
#include "query/execution/operators/RecordInjectorOperator.hpp"
#include "query/logical/LogicalJoinOperators.hpp"
#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/logical/LogicalScanOperators.hpp"

namespace graph::query::testing {
namespace {

using namespace execution::operators;
using execution::Record;
using Lines = std::vector<std::string>;

// One injector serves many runs: set a record, open, pull one batch of one row, then get no batch
// until it is set up again. An optional side depends on this, since the same leaf has to stand for
// a new row at each rerun.
TEST(RecordInjectorTest, YieldsTheRowSetLastOncePerRun) {
    RecordInjectorOperator injector;
    Record first;
    first.setValue("x", PropertyValue(int64_t{1}));
    injector.setRecord(first);
    injector.open();
    auto batch = injector.next();
    ASSERT_TRUE(batch && batch->size() == 1);
    EXPECT_EQ(batch->front().getValue("x")->asInteger(), 1);
    EXPECT_FALSE(injector.next().has_value());
    injector.close();

    Record second;
    second.setValue("x", PropertyValue(int64_t{2}));
    injector.setRecord(second);
    injector.open();
    batch = injector.next();
    ASSERT_TRUE(batch && batch->size() == 1);
    EXPECT_EQ(batch->front().getValue("x")->asInteger(), 2);
    // The list stays empty though the record just yielded binds x, so the injected names cannot be
    // learnt from here.
    EXPECT_TRUE(injector.getOutputVariables().empty());
    EXPECT_EQ(injector.toString(), "RecordInjector");
}

// Ann knows Bob and Cid, Bob knows Cid, Dan knows nobody; Eve is no Person.
class JoinFixture : public CypherFixture {
protected:
    void SetUp() override {
        CypherFixture::SetUp();
        const int64_t ann = node("Ann", {"Person"});
        const int64_t bob = node("Bob", {"Person"});
        const int64_t cid = node("Cid", {"Person"});
        node("Dan", {"Person"});
        const int64_t eve = node("Eve", {"Robot"});
        edge(ann, bob, "KNOWS");
        edge(ann, cid, "KNOWS");
        edge(bob, cid, "KNOWS");
        edge(eve, ann, "KNOWS");
    }

    // Takes the lines by value and sorts that copy. Only the actual rows are sorted, so expected
    // lists must be written in ascending order.
    Lines sorted(Lines lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

TEST_F(JoinFixture, OptionalMatchIsMatchedFromEachRow) {
    struct Case {
        const char *name;
        const char *query;
        Lines expected;
    };
    // In the first case Ann gives two rows, Bob one, and Cid and Dan a null row each. A WHERE
    // after OPTIONAL MATCH takes part in the matching: asking for 'Cid' removes Ann|Bob, yet Cid
    // and Dan keep their null rows. count skips nulls, so a padded row counts 0 and not 1. An
    // empty expected list marks the case checked by counts.
    const std::vector<Case> cases = {
        {"several, one and no matches",
         "MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(f) RETURN p.name AS p, f.name AS f",
         {"Ann|Bob", "Ann|Cid", "Bob|Cid", "Cid|null", "Dan|null"}},
        {"WHERE filters matches, not rows",
         "MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(f) WHERE f.name = 'Cid' RETURN p.name AS p, f.name AS f",
         {"Ann|Cid", "Bob|Cid", "Cid|null", "Dan|null"}},
        {"WHERE may read the incoming row",
         "MATCH (p:Person) OPTIONAL MATCH (p)<-[:KNOWS]-(f) WHERE p.name = 'Ann' RETURN p.name AS p, f.name AS f",
         {"Ann|Eve", "Bob|null", "Cid|null", "Dan|null"}},
        {"the pattern ends at a bound node",
         "MATCH (p:Person), (q:Person) OPTIONAL MATCH (p)-[r:KNOWS]->(q) WHERE p.name = 'Ann' "
         "RETURN p.name AS p, q.name AS q, r",
         {}},
        {"count over optional matches",
         "MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(f) RETURN p.name AS p, count(f) AS c",
         {"Ann|2", "Bob|1", "Cid|0", "Dan|0"}},
        {"first clause without a match keeps one row", "OPTIONAL MATCH (x:Missing) RETURN x.name AS x", {"null"}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        const auto rows = query(tc.query);
        if (tc.expected.empty()) {
            // Ann's row pairs with each person; only Bob and Cid are her friends.
            size_t withEdge = 0;
            for (const Record &row : rows)
                withEdge += row.getEdge("r").has_value() ? 1 : 0;
            // Four persons squared give 16 rows. The WHERE on p leaves the 12 rows of the others
            // in place, only without an edge.
            EXPECT_EQ(rows.size(), 16u);
            EXPECT_EQ(withEdge, 2u);
            continue;
        }
        EXPECT_EQ(sorted(table(rows, columns_)), tc.expected);
    }
}

TEST_F(JoinFixture, OptionalSideIsRerunOverTheInjectedRow) {
    // The converter hands the optional side's single-row leaf an injector.
    const PreparedPlan prepared =
        parser_.parseToLogicalPlan("MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(f) RETURN p, f");
    execution::PhysicalPlan plan = convert(*prepared.root);
    std::vector<const execution::PhysicalOperator *> stack{plan.get()};
    const execution::PhysicalOperator *optional = nullptr;
    bool injected = false;
    while (!stack.empty()) {
        const auto *op = stack.back();
        stack.pop_back();
        // rfind with start 0 can match at index 0 only, which makes it a prefix test.
        if (op->toString().rfind("OptionalMatchOperator(", 0) == 0)
            optional = op;
        injected = injected || op->toString() == "RecordInjector";
        for (const auto *child : op->getChildren())
            stack.push_back(child);
    }
    // Stops the test here, since the next check would dereference the null pointer.
    ASSERT_NE(optional, nullptr);
    EXPECT_EQ(optional->toString(), "OptionalMatchOperator(required_vars=[p, f])");
    EXPECT_TRUE(injected);
}

Record nodeRow(const std::string &name, int64_t id) {
    Record row;
    row.setNode(name, Node(id, 0));
    return row;
}

// Without an injector the optional rows are read once and joined on the
// names both sides bind.
TEST(OptionalMatchJoinTest, JoinsOnSharedEntitiesWithoutAnInjector) {
    // Node 1 has two partners in matches, node 2 none and node 3 one.
    std::vector<Record> input{nodeRow("a", 1), nodeRow("a", 2), nodeRow("a", 3)};
    std::vector<Record> matches;
    for (auto [a, b] : {std::pair{1, 10}, {1, 11}, {3, 12}}) {
        Record row = nodeRow("a", a);
        row.setNode("b", Node(b, 0));
        matches.push_back(row);
    }
    OptionalMatchOperator op(std::make_unique<RowsSource>(input, Lines{"a"}),
                             std::make_unique<RowsSource>(matches, Lines{"a", "b"}), {"a", "b"});
    op.open();
    Lines out;
    while (auto batch = op.next())
        for (const Record &row : *batch) {
            // getNode gives nothing for a null b, so a second look at the value is needed: null is
            // the expected padding, while ? would reveal a b that is neither node nor null.
            const auto b = row.getNode("b");
            out.push_back(std::to_string(row.getNode("a")->id) + ":" +
                          (b                             ? std::to_string(b->id)
                           : row.getValue("b")->isNull() ? "null"
                                                         : "?"));
        }
    op.close();
    // Not sorted before comparing: output has to follow the input order, with the matches of one
    // row in the order they were read.
    EXPECT_EQ(out, (Lines{"1:10", "1:11", "2:null", "3:12"}));
}

TEST(OptionalMatchJoinTest, RefusesMissingInputs) {
    auto source = [] { return std::make_unique<RowsSource>(std::vector<Record>{}, Lines{}); };
    try {
        OptionalMatchOperator op(nullptr, source(), {});
        // FAIL returns from the test, so the second half runs only if this constructor threw.
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Input operator cannot be null");
    }
    try {
        OptionalMatchOperator op(source(), nullptr, {});
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Optional pattern operator cannot be null");
    }
}

std::vector<Record> numbered(const std::string &name, size_t n) {
    std::vector<Record> rows(n);
    for (size_t i = 0; i < n; ++i)
        rows[i].setValue(name, PropertyValue(static_cast<int64_t>(i)));
    return rows;
}

TEST(CartesianProductTest, CombinesInOrderAcrossBatches) {
    // The left rows arrive in batches of 0, 2 and 1, so an empty batch must not be taken for the
    // end of the input.
    CartesianProductOperator product(
        std::make_unique<RowsSource>(numbered("l", 3), Lines{"l"}, std::vector<size_t>{0, 2, 1}),
        std::make_unique<RowsSource>(numbered("r", 400), Lines{"r"}));
    product.open();
    std::vector<size_t> sizes;
    std::vector<std::pair<int64_t, int64_t>> pairs;
    while (auto batch = product.next()) {
        sizes.push_back(batch->size());
        for (const Record &row : *batch)
            pairs.emplace_back(row.getValue("l")->asInteger(), row.getValue("r")->asInteger());
    }
    product.close();
    // 3 times 400 is 1200 pairs, cut after 1000. The cut falls inside the third left row: pair
    // 1000 has l = 1000 / 400 = 2 and r = 1000 % 400 = 200, so the product must resume there in
    // the next batch.
    EXPECT_EQ(sizes, (std::vector<size_t>{1000, 200}));
    ASSERT_EQ(pairs.size(), 1200u);
    for (size_t i = 0; i < pairs.size(); ++i)
        ASSERT_EQ(pairs[i], std::make_pair(static_cast<int64_t>(i / 400), static_cast<int64_t>(i % 400)));
    EXPECT_EQ(product.getOutputVariables(), (Lines{"l", "r"}));
}

TEST(CartesianProductTest, SharedNamesMustBindTheSameEntity) {
    std::vector<Record> left{nodeRow("n", 1), nodeRow("n", 2), nodeRow("n", 3)};
    std::vector<Record> right;
    for (auto [n, m] : {std::pair{2, 20}, {3, 30}, {3, 31}, {4, 40}}) {
        Record row = nodeRow("n", n);
        row.setNode("m", Node(m, 0));
        right.push_back(row);
    }
    // A null n on both sides must not pair up, as null is not the same entity as null. Of 4 times
    // 5 combinations only three remain.
    Record nullRow;
    nullRow.setValue("n", PropertyValue());
    left.push_back(nullRow);
    right.push_back(nullRow);
    CartesianProductOperator product(std::make_unique<RowsSource>(left, Lines{"n"}),
                                     std::make_unique<RowsSource>(right, Lines{"n", "m"}));
    product.open();
    Lines out;
    while (auto batch = product.next())
        for (const Record &row : *batch)
            out.push_back(std::to_string(row.getNode("n")->id) + ":" + std::to_string(row.getNode("m")->id));
    EXPECT_EQ(out, (Lines{"2:20", "3:30", "3:31"}));
}

// Every write below the product must be done before anything reads after it:
// the left side runs to its end before the right side is opened, also when
// the right side turns out empty.
TEST(CartesianProductTest, DrainsLeftBeforeOpeningRight) {
    for (const bool rightEmpty : {false, true}) {
        SCOPED_TRACE(rightEmpty ? "right empty" : "right has rows");
        // Both sources write to this one log, which is what shows their relative order. It is
        // declared before the product so that it outlives the sources holding its address.
        Lines log;
        auto left = std::make_unique<RowsSource>(numbered("l", 3), Lines{"l"}, std::vector<size_t>{1, 1, 1}, &log, "L");
        // Taken before the move; the product then owns the source, so the pointer is valid only as
        // long as the product lives.
        RowsSource *leftRaw = left.get();
        CartesianProductOperator product(std::move(left),
                                         std::make_unique<RowsSource>(numbered("r", rightEmpty ? 0 : 2), Lines{"r"},
                                                                      std::vector<size_t>{}, &log, "R"));
        product.open();
        size_t rows = 0;
        while (auto batch = product.next())
            rows += batch->size();
        product.close();
        EXPECT_EQ(rows, rightEmpty ? 0u : 6u);
        // Three one-row batches and the call that reports the end make four pulls, so the left
        // side is not read again for the second right row.
        EXPECT_EQ(leftRaw->pulls, 4);
        // Reaching the end of a side does not close it: both closes come last.
        EXPECT_EQ(log, (Lines{"L open", "L end", "R open", "R end", "L close", "R close"}));
    }
}

// One Ann times four persons gives four rows. Ann also pairs with herself, as two node variables
// in separate patterns may bind the same node.
TEST_F(JoinFixture, DisconnectedPatternsMultiply) {
    const auto rows = query("MATCH (a:Person {name: 'Ann'}), (b:Person) RETURN a.name AS a, b.name AS b");
    EXPECT_EQ(sorted(table(rows, columns_)), (Lines{"Ann|Ann", "Ann|Bob", "Ann|Cid", "Ann|Dan"}));
}

} // namespace
} // namespace graph::query::testing
