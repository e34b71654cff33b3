/*
 * Checks how a union joins the rows of two sides: which rows count as equal, which inputs and call
 * orders are refused, and when each side runs. Rows from hand-made sources go through a
 * UnionOperator, and unionRun turns the output into text lines for comparison. The operator tests
 * need no database; the last test runs UNION and UNION ALL as full queries on stored nodes.
 */
#include "CypherFixture.hpp"

#include "query/execution/operators/UnionOperator.hpp"

namespace graph::query::testing {
namespace {

using namespace execution::operators;
using execution::Record;
using Cols = std::vector<std::string>;

// Hands its rows out as a batch of one, an empty batch, then the rest.
std::unique_ptr<RowsSource> unionSide(std::vector<Record> rows, Cols columns = {"x"}) {
    // The empty batch in the middle must not be taken for the end of a side, or the rows after the
    // first would be lost.
    return std::make_unique<RowsSource>(std::move(rows), std::move(columns), std::vector<size_t>{1, 0, 1000});
}

// Each row as its columns joined by ",": nodes as n<id>, strings quoted.
std::vector<std::string> unionRun(UnionOperator &op) {
    // A full cycle of open, drain and close, so the same operator can be passed in again for a
    // second run.
    op.open();
    std::vector<std::string> out;
    while (auto batch = op.next())
        for (const Record &row : *batch) {
            std::string line;
            for (const std::string &column : op.getOutputVariables()) {
                line += line.empty() ? "" : ",";
                // A column missing from the row prints as null.
                const PropertyValue value = row.getValue(column).value_or(PropertyValue());
                // Nodes are tested for first, so node 3 prints as n3 and the integer 3 as 3, and
                // the expected lines can tell them apart.
                if (const auto node = row.getNode(column))
                    line += "n" + std::to_string(node->id);
                else if (value.getType() == PropertyType::STRING)
                    line += "'" + value.asString() + "'";
                else
                    line += valueToString(value);
            }
            out.push_back(line);
        }
    op.close();
    return out;
}

TEST(UnionOperatorTest, UnionDropsEquivalentRowsAllKeepsThem) {
    using V = std::vector<PropertyValue>;
    const PropertyValue one(int64_t{1});
    struct Case {
        const char *name;
        V left;
        V right;
        std::vector<std::string> unique;
        size_t all;
    };
    // The first of several equal rows is the one kept, so {1, 1} and {1, 2} give 1, 2. The close
    // doubles differ only in the seventh decimal: a key made from text with six decimals would
    // merge them. Two nulls count as equal here.
    const std::vector<Case> cases = {
        {"duplicates on both sides", {one, one}, {one, PropertyValue(int64_t{2})}, {"1", "2"}, 4},
        {"1.0 is 1, '1' is not", {one}, {PropertyValue(1.0), PropertyValue("1")}, {"1", "'1'"}, 3},
        {"close doubles stay apart", {PropertyValue(1.0000001)}, {PropertyValue(1.0000002)}, {"1.0000001", "1.0000002"}, 2},
        {"null once", {PropertyValue()}, {PropertyValue()}, {"null"}, 2},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // The last argument selects the mode: false drops duplicates, true keeps every row. Each
        // operator takes ownership of its sources, so both modes get new ones.
        UnionOperator unique(unionSide(valueRows("x", tc.left)), unionSide(valueRows("x", tc.right)), false);
        EXPECT_EQ(unique.toString(), "UnionOperator(UNIQUE)");
        EXPECT_EQ(unionRun(unique), tc.unique);
        UnionOperator all(unionSide(valueRows("x", tc.left)), unionSide(valueRows("x", tc.right)), true);
        EXPECT_EQ(unionRun(all).size(), tc.all);
    }
}

TEST(UnionOperatorTest, RowsCompareByEveryTypedColumn) {
    auto row = [](PropertyValue a, PropertyValue b) {
        Record r;
        r.setValue("a", std::move(a));
        r.setValue("b", std::move(b));
        return r;
    };
    auto nodeRow = [](int64_t id) {
        Record r;
        r.setNode("a", Node(id, 0));
        r.setValue("b", PropertyValue(int64_t{0}));
        return r;
    };
    // Joined with "|", both rows would read a|b|c. They must stay apart, so the comparison has to
    // respect column borders.
    UnionOperator split(unionSide({row("a", "b|c")}, {"a", "b"}), unionSide({row("a|b", "c")}, {"a", "b"}), false);
    EXPECT_EQ(unionRun(split), (std::vector<std::string>{"'a','b|c'", "'a|b','c'"}));
    // Node columns keep distinct nodes apart and drop the same node.
    UnionOperator nodes(unionSide({nodeRow(1), nodeRow(2)}, {"a", "b"}),
                        unionSide({nodeRow(2), nodeRow(3), row(int64_t{3}, int64_t{0})}, {"a", "b"}), false);
    // Node 2 comes from both sides and appears once, while node 3 and the integer 3 in the same
    // column remain two rows.
    EXPECT_EQ(unionRun(nodes), (std::vector<std::string>{"n1,0", "n2,0", "n3,0", "3,0"}));
}

TEST(UnionOperatorTest, ColumnsAndCallOrderAreChecked) {
    try {
        // Both sides have the same names in a different order, and that is refused by the
        // constructor already.
        UnionOperator op(unionSide({}, {"a", "b"}), unionSide({}, {"b", "a"}), false);
        // FAIL() returns from the test and does not throw, so the handler below cannot hide a
        // missing exception.
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "UnionOperator: left and right queries must have the same output columns.\n"
                               "Left: [a b ], Right: [b a ]");
    }
    EXPECT_THROW(UnionOperator(nullptr, unionSide({}), true), std::runtime_error);

    UnionOperator op(unionSide(valueRows("x", {PropertyValue(int64_t{1})})),
                     unionSide(valueRows("x", {PropertyValue(int64_t{1})})), false);
    try {
        op.next();
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "UnionOperator::next() called before open()");
    }
    // This open succeeds and the second one throws, which must leave the operator in a state where
    // close() still works.
    op.open();
    try {
        op.open();
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "UnionOperator::open() called in invalid state");
    }
    op.close();
    // A new run starts from scratch: the keys seen before are forgotten.
    EXPECT_EQ(unionRun(op), (std::vector<std::string>{"1"}));
}

// The right part is opened only when the left one has ended.
TEST(UnionOperatorTest, PartsRunInWrittenOrder) {
    // Both sources write to this log through a pointer, so it is declared before the operator and
    // outlives it.
    std::vector<std::string> log;
    UnionOperator op(std::make_unique<RowsSource>(valueRows("x", {PropertyValue(int64_t{1})}), Cols{"x"},
                                                  std::vector<size_t>{}, &log, "L"),
                     std::make_unique<RowsSource>(valueRows("x", {PropertyValue(int64_t{2})}), Cols{"x"},
                                                  std::vector<size_t>{}, &log, "R"),
                     true);
    unionRun(op);
    // The left side is not closed when it ends: both sides are closed together at the end, left
    // first.
    EXPECT_EQ(log, (std::vector<std::string>{"L open", "L end", "R open", "R end", "L close", "R close"}));
}

class UnionQueryTest : public CypherFixture {};

TEST_F(UnionQueryTest, UnionOfQueries) {
    node("Ann", {"A"});
    node("Bob", {"A", "B"});
    node("Cid", {"B"});
    auto names = [&](const std::string &text) {
        // Sorting makes the check independent of scan order while duplicates stay visible.
        auto lines = table(query(text), {"n"});
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    // Bob has both labels and is returned by both parts. UNION keeps him once, for three lines;
    // UNION ALL keeps him twice, for four.
    EXPECT_EQ(names("MATCH (a:A) RETURN a AS n UNION MATCH (b:B) RETURN b AS n"),
              (std::vector<std::string>{"node:Ann", "node:Bob", "node:Cid"}));
    EXPECT_EQ(names("MATCH (a:A) RETURN a AS n UNION ALL MATCH (b:B) RETURN b AS n"),
              (std::vector<std::string>{"node:Ann", "node:Bob", "node:Bob", "node:Cid"}));
    // The parts name their columns n and m, so the query must fail.
    EXPECT_THROW(query("MATCH (a:A) RETURN a AS n UNION MATCH (b:B) RETURN b AS m"), std::runtime_error);
}

} // namespace
} // namespace graph::query::testing
