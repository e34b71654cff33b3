// A product with a node pattern whose equality value comes from the rows
// before it runs as one index lookup per row; it must give exactly the rows
// the product and the filter give without the index.
#include "CypherFixture.hpp"

#include "query/execution/operators/IndexSeekJoinOperator.hpp"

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
        {"a computed value keeps the product",
         "UNWIND [1] AS x MATCH (a:P) WHERE a.k = x + 0 RETURN a",
         {"a"},
         false,
         {"node:one"}},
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

} // namespace
} // namespace graph::query::testing
