/*
 * Evaluates the expressions that walk the graph (EXISTS, pattern comprehension and shortest path)
 * against a small database on disk. SetUp stores four nodes and three edges, reopens the database
 * and binds the nodes in record_. The tests then build an expression and pass it to eval, which
 * hands it that record and the data manager of the current storage.
 */
#include "ExpressionTestSupport.hpp"

#include "query/expressions/ExistsExpression.hpp"
#include "query/expressions/PathElement.hpp"
#include "query/expressions/PatternComprehensionExpression.hpp"
#include "query/expressions/ShortestPathExpression.hpp"
#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

#include <gtest/gtest.h>

namespace graph::query::testing {
namespace {

using expressions::ExistsExpression;
using expressions::PathElement;
using expressions::PatternComprehensionExpression;
using expressions::ShortestPathExpression;

// Direction codes as the expressions take them: along outgoing edges, along incoming edges, or
// both.
constexpr int32_t kOut = 0, kIn = 1, kBoth = 2;

// a -> b -> c and a -> d, stored and reopened; b and d have names.
class GraphExpressionTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_.open();
        auto &dm = db_.data();
        a = add(dm, "");
        b = add(dm, "b");
        c = add(dm, "");
        d = add(dm, "d");
        // The order of insertion matters: a -> d is added after a -> b, and the pattern
        // comprehension test expects the newest edge first.
        for (auto [from, to] : {std::pair{a, b}, {b, c}, {a, d}}) {
            Edge edge(0, from, to, 0);
            dm.addEdge(edge);
        }
        // Reopening before the nodes are read makes the tests work on what was stored, not on
        // objects left from writing.
        db_.reopen();
        for (auto [name, id] : {std::pair{"a", a}, {"b", b}, {"c", c}, {"d", d}})
            record_.setNode(name, storage_->getDataManager()->getNode(id));
    }

    // An empty name stores no property at all, so a and c have no name to read. The id is taken
    // after addNode, which fills it in.
    static int64_t add(storage::DataManager &dm, const std::string &name) {
        Node node;
        dm.addNode(node);
        if (!name.empty())
            dm.addNodeProperties(node.id, {{"name", PropertyValue(name)}});
        return node.id;
    }

    PropertyValue eval(const ExprPtr &expression) {
        return expressions::evaluateExpressionWithoutParameters(expression.get(), record_,
                                                                storage_->getDataManager().get());
    }

    ExprPtr exists(const std::string &source, int32_t direction, ExprPtr where = nullptr) {
        return std::make_unique<ExistsExpression>(oneHop(source, direction, "t"), std::move(where));
    }

    // The order of these members matters: db_ is built from a path in dir_, and storage_ refers
    // into db_. Destruction runs the other way, so the database goes before its directory.
    graph::testing::TempDir dir_;
    graph::testing::TestDatabase db_{dir_.file("g.db"), {.pages = 100}};
    // A reference, not a copy, so that after the reopen it names the storage db_ holds then.
    std::shared_ptr<storage::FileStorage> &storage_ = db_.storage;
    execution::Record record_;
    int64_t a = 0, b = 0, c = 0, d = 0;
};

TEST_F(GraphExpressionTest, ExistsFollowsTheDirectionAndTheWhere) {
    EXPECT_EQ(eval(exists("a", kOut)), PropertyValue(true));
    EXPECT_EQ(eval(exists("c", kOut)), PropertyValue(false));
    EXPECT_EQ(eval(exists("c", kIn)), PropertyValue(true));
    // The target binds as the stored node, so the WHERE tests its identity.
    EXPECT_EQ(eval(exists("a", kBoth, binary(var("t"), BinaryOperatorType::EQUAL, intLit(d)))), PropertyValue(true));
    // c is two hops from a, so it is no neighbour in either direction.
    EXPECT_EQ(eval(exists("a", kBoth, binary(var("t"), BinaryOperatorType::EQUAL, intLit(c)))), PropertyValue(false));
    // The WHERE reads the target's stored properties.
    EXPECT_EQ(eval(exists("a", kOut, binary(prop("t", "name"), BinaryOperatorType::EQUAL, strLit("d")))),
              PropertyValue(true));
    EXPECT_EQ(eval(exists("b", kOut, binary(prop("t", "name"), BinaryOperatorType::EQUAL, strLit("d")))),
              PropertyValue(false));
}

TEST_F(GraphExpressionTest, PatternComprehensionProjectsEachNeighbourNewestEdgeFirst) {
    const ExprPtr names =
        std::make_unique<PatternComprehensionExpression>(oneHop("a", kOut, "t"), prop("t", "name"), nullptr);
    EXPECT_EQ(eval(names), PropertyValue(PropertyList{PropertyValue("d"), PropertyValue("b")}));
}

TEST_F(GraphExpressionTest, ShortestPathAlternatesNodesAndRelationships) {
    const PropertyValue path = eval(std::make_unique<ShortestPathExpression>("a", "c", "", kOut, 1, 2147483647, false));
    ASSERT_EQ(path.getType(), PropertyType::LIST);
    const PropertyList &steps = path.asList();
    // Two hops give three nodes with two relationships between them: a, edge, b, edge, c.
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(PathElement::of(steps[0]), (PathElement{PathElement::NODE, a}));
    EXPECT_EQ(PathElement::of(steps[1]).kind, PathElement::RELATIONSHIP);
    EXPECT_EQ(PathElement::of(steps[2]), (PathElement{PathElement::NODE, b}));
    EXPECT_EQ(PathElement::of(steps[4]), (PathElement{PathElement::NODE, c}));
    // Both edges on that path point away from a, so following outgoing edges from c finds nothing,
    // and the result is null, not an empty list.
    EXPECT_EQ(eval(std::make_unique<ShortestPathExpression>("c", "a", "", kOut, 1, 2147483647, false)).getType(),
              PropertyType::NULL_TYPE);
}

} // namespace
} // namespace graph::query::testing
