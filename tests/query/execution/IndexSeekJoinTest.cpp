// A product with a node pattern whose equality value comes from the rows
// before it runs as one index lookup per row; it must give exactly the rows
// the product and the filter give without the index.
#include "CypherFixture.hpp"

#include "query/execution/operators/IndexSeekJoinOperator.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"

namespace graph::query::testing {
namespace {

class IndexSeekJoinTest : public CypherFixture {
protected:
    void SetUp() override {
        CypherFixture::SetUp();
        auto txn = transactions_->beginTransaction();
        node("one", {"P"}, {{"k", PropertyValue(int64_t{1})}});
        node("two", {"P"}, {{"k", PropertyValue(2.0)}});
        node("five", {"P"}, {{"k", PropertyValue(int64_t{5})}});
        node("five again", {"P"}, {{"k", PropertyValue(int64_t{5})}});
        node("text", {"P"}, {{"k", PropertyValue("5")}});
        node("list", {"P"}, {{"k", PropertyValue(std::vector<PropertyValue>{PropertyValue(int64_t{1})})}});
        node("other label", {"Q"}, {{"k", PropertyValue(int64_t{1})}});
        txn.commit();
    }

    bool usesSeek(const std::string &text) {
        PreparedPlan prepared = parser_.parseToLogicalPlan(text);
        const execution::PhysicalPlan plan = convert(*prepared.root);
        std::vector<const execution::PhysicalOperator *> open{plan.get()};
        while (!open.empty()) {
            const execution::PhysicalOperator *op = open.back();
            open.pop_back();
            if (dynamic_cast<const execution::operators::IndexSeekJoinOperator *>(op) != nullptr)
                return true;
            for (const execution::PhysicalOperator *child : op->getChildren())
                open.push_back(child);
        }
        return false;
    }
};

// Each row runs without the index (the product), then with it (the seek);
// both must give the expected rows in the same order.
TEST_F(IndexSeekJoinTest, SameRowsAsTheProduct) {
    struct Case {
        const char *name;
        const char *query;
        std::vector<std::string> columns;
        bool seeks; // with the index
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"value per row, rows in order",
         "UNWIND [5, 1] AS x MATCH (a:P {k: x}) RETURN x, a",
         {"x", "a"},
         true,
         {"5|node:five", "5|node:five again", "1|node:one"}},
        {"numbers equal across kinds",
         "UNWIND [2, 1.0] AS x MATCH (a:P {k: x}) RETURN a",
         {"a"},
         true,
         {"node:two", "node:one"}},
        {"a string is not a number", "UNWIND ['5'] AS x MATCH (a:P {k: x}) RETURN a", {"a"}, true, {"node:text"}},
        {"null matches nothing", "UNWIND [null, 1] AS x MATCH (a:P {k: x}) RETURN a", {"a"}, true, {"node:one"}},
        {"a list value the index cannot key",
         "UNWIND [[1]] AS x MATCH (a:P {k: x}) RETURN a",
         {"a"},
         true,
         {"node:list"}},
        {"map field, two lookups",
         "UNWIND [{s: 1, t: 5}] AS r MATCH (a:P {k: r.s}), (b:P {k: r.t}) RETURN a, b",
         {"a", "b"},
         true,
         {"node:one|node:five", "node:one|node:five again"}},
        {"WHERE equality and another condition",
         "UNWIND [5] AS x MATCH (a:P) WHERE a.k = x AND a.name <> 'five' RETURN a",
         {"a"},
         true,
         {"node:five again"}},
        {"a value computed from the row",
         "UNWIND [1] AS x MATCH (a:P) WHERE a.k = x + 0 RETURN a",
         {"a"},
         true,
         {"node:one"}},
        {"a function of a map field",
         "UNWIND [{s: '5'}, {s: '9'}] AS r MATCH (a:P {k: toInteger(r.s)}) RETURN a",
         {"a"},
         true,
         {"node:five", "node:five again"}},
        {"a random value keeps the product",
         "UNWIND [1] AS x MATCH (a:P) WHERE a.k = x + toInteger(rand()) RETURN a",
         {"a"},
         false,
         {"node:one"}},
        {"a value read from the sought node keeps the product",
         "UNWIND [1] AS x MATCH (a:P) WHERE a.k = x + size(a.name) - size(a.name) RETURN a",
         {"a"},
         false,
         {"node:one"}},
        {"a value that fails to evaluate falls back to the filter",
         "UNWIND [1] AS x MATCH (a:Nobody) WHERE a.k = x / 0 RETURN a",
         {"a"},
         true,
         {}},
        {"no label", "UNWIND [1] AS x MATCH (a {k: x}) RETURN a", {"a"}, true, {"node:one", "node:other label"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(usesSeek(c.query));
        EXPECT_EQ(table(query(c.query), c.columns), c.expected) << "without the index";
        ASSERT_TRUE(indexes_->createIndex("pk", "node", "P", "k"));
        EXPECT_EQ(usesSeek(c.query), c.seeks);
        EXPECT_EQ(table(query(c.query), c.columns), c.expected) << "with the index";
        ASSERT_TRUE(indexes_->dropIndexByName("pk"));
    }
}

// The seek pulls a left input that only reads rows a batch at a time, and
// drains one that may have written before its first lookup; rows are equal
// and found nodes carry only the keys asked for.
TEST_F(IndexSeekJoinTest, StreamsOrDrainsTheLeftInput) {
    ASSERT_TRUE(indexes_->createIndex("pk", "node", "P", "k"));
    // 1,500 rows in batches of 500: a full output batch (1,000 rows, one
    // node each) needs two of them.
    std::vector<PropertyValue> values(1500, PropertyValue(int64_t{1}));
    values[1] = PropertyValue(int64_t{5});
    for (const bool stream : {true, false}) {
        SCOPED_TRACE(stream ? "streamed" : "drained");
        auto source = std::make_unique<RowsSource>(valueRows("x", values), std::vector<std::string>{"x"},
                                                   std::vector<size_t>{500, 500, 500});
        RowsSource *left = source.get();
        execution::operators::IndexSeekJoinOperator seek(
            data(), indexes_, std::move(source), "a", {"P"}, "k",
            std::make_shared<expressions::VariableReferenceExpression>("x"), stream,
            std::vector<std::string>{"k"});
        seek.open();
        std::vector<execution::Record> rows;
        execution::Batch batch = seek.next();
        ASSERT_TRUE(batch.has_value());
        EXPECT_EQ(left->pulls, stream ? 2 : 4);
        do
            rows.insert(rows.end(), batch->begin(), batch->end());
        while ((batch = seek.next()));
        seek.close();
        ASSERT_EQ(rows.size(), 1501u);
        EXPECT_EQ(names_[rows[0].getNode("a")->id], "one");
        EXPECT_EQ(names_[rows[1].getNode("a")->id], "five");
        EXPECT_EQ(names_[rows[2].getNode("a")->id], "five again");
        EXPECT_EQ(names_[rows[1500].getNode("a")->id], "one");
        EXPECT_EQ(rows[1].getNode("a")->getProperties(), (PropertyMap{{"k", PropertyValue(int64_t{5})}}));
    }
}

} // namespace
} // namespace graph::query::testing
