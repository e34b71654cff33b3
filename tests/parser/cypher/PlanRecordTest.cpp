/*
 * Parses statements and inspects the fields of single plan operators that carry data to the run:
 * property map expressions, SET and REMOVE items, and procedure arguments. findOperator or a
 * search of the tree picks out the operator, and valueOf evaluates its expressions with
 * kParameters, so the tests compare values and not expression shapes. The operator pointers point
 * into the plan, which must stay alive while they are used.
 */
#include <gtest/gtest.h>

#include "parser/cypher/CypherParserImpl.hpp"
#include "query/execution/Record.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/logical/LogicalCreateMergeOperators.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "query/logical/LogicalSchemaOperators.hpp"
#include "query/logical/LogicalUpdateOperators.hpp"

namespace {

using graph::PropertyList;
using graph::PropertyMap;
using graph::PropertyValue;
using graph::parser::cypher::CypherParserImpl;
using namespace graph::query::logical;

// The first operator of kind T on the plan's input chain.
template <typename T>
const T *findOperator(const LogicalOperator *op) {
    // Follows only the first child at each step, so an operator below a second input is not found.
    // A leaf ends the loop and the result is null.
    for (; op != nullptr; op = op->getChildren().empty() ? nullptr : op->getChildren().front())
        if (const auto *found = dynamic_cast<const T *>(op))
            return found;
    return nullptr;
}

// An expression the plan carries, evaluated as a run with these parameters
// would evaluate it.
PropertyValue valueOf(const ExpressionPtr &expression, const graph::query::expressions::ParameterMap &parameters) {
    // Records the failure without leaving, as a function with a return value cannot use a fatal
    // assertion. The check below then avoids the null dereference and returns a marker that no
    // test expects.
    EXPECT_NE(expression, nullptr);
    if (expression == nullptr)
        return PropertyValue("<missing>");
    // The record is empty, so this suits only expressions built from literals and parameters; row
    // variables have no value here.
    return graph::query::expressions::evaluateExpression(expression.get(), graph::query::execution::Record(), nullptr,
                                                         &parameters);
}

// The three values differ in type, so mixing up two parameters changes the result.
const graph::query::expressions::ParameterMap kParameters{
    {"props", PropertyValue(PropertyMap{{"a", PropertyValue(1)}})},
    {"x", PropertyValue("text")},
    {"y", PropertyValue(2.5)},
};

// Parameters given as a whole property map reach every operator that writes
// one, as an expression evaluated per run rather than a value fixed at
// planning time. (MATCH refuses a whole map.)
TEST(PlanRecords, PropertyMapParametersAreCarried) {
    CypherParserImpl parser;
    const PropertyValue props = kParameters.at("props");

    auto create = parser.parseToLogicalPlan("CREATE (n:A $props)");
    const auto *node = findOperator<LogicalCreateNode>(create.root.get());
    // Stops the test before the pointer is used; the same guard follows each search below.
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->labels, std::vector<std::string>{"A"});
    EXPECT_EQ(valueOf(node->propertyMapExpression, kParameters), props);

    auto link = parser.parseToLogicalPlan("CREATE (a)-[r:T $props]->(b)");
    // The statement also creates two nodes, so the search may pass other operators before it
    // reaches the edge.
    const auto *edge = findOperator<LogicalCreateEdge>(link.root.get());
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(valueOf(edge->propertyMapExpression, kParameters), props);

    auto merge = parser.parseToLogicalPlan("MATCH (n) SET n += $props");
    const auto *set = findOperator<LogicalSet>(merge.root.get());
    ASSERT_NE(set, nullptr);
    // Checked before items[0] is read. The += form must give one item for the whole map, not one
    // per key.
    ASSERT_EQ(set->items.size(), 1u);
    EXPECT_EQ(set->items[0].kind, SetItem::MERGE_MAP);
    EXPECT_EQ(valueOf(set->items[0].value, kParameters), props);
}

// Each label becomes an item of its own with the variable repeated, in the order written: n:A:B:C
// gives three items.
TEST(PlanRecords, EveryLabelOfSetAndRemoveItems) {
    CypherParserImpl parser;
    auto set = parser.parseToLogicalPlan("MATCH (n) SET n:A:B, n.x = 1");
    const auto *setOp = findOperator<LogicalSet>(set.root.get());
    ASSERT_NE(setOp, nullptr);
    std::vector<std::string> items;
    // Writes an item as "kind variable key". Kind 0 is a property and 1 a label, in SetItem and
    // RemoveItem alike, so reordering either enum breaks the expected texts. A label's name sits
    // in the field that otherwise holds the property key.
    for (const SetItem &item : setOp->items)
        items.push_back(std::to_string(item.kind) + " " + item.variable + " " + item.propertyKey);
    EXPECT_EQ(items, (std::vector<std::string>{"1 n A", "1 n B", "0 n x"}));

    auto remove = parser.parseToLogicalPlan("MATCH (n) REMOVE n:A:B:C, n.x");
    const auto *removeOp = findOperator<LogicalRemove>(remove.root.get());
    ASSERT_NE(removeOp, nullptr);
    // The list is reused; without this the SET items would stand before the REMOVE items.
    items.clear();
    for (const RemoveItem &item : removeOp->items)
        items.push_back(std::to_string(item.kind) + " " + item.variable + " " + item.name);
    EXPECT_EQ(items, (std::vector<std::string>{"1 n A", "1 n B", "1 n C", "0 n x"}));
}

// Arguments that need a parameter fold to null at planning time; the
// expressions carried beside them give the run's values.
TEST(PlanRecords, CallArgumentsKeepTheirExpressions) {
    CypherParserImpl parser;
    // The same call alone, with YIELD and RETURN after it, and after a MATCH, so each way of
    // planning it has to keep the expressions.
    for (const char *query :
         {"CALL db.index.vector.queryNodes($x, 1 + 2, [$y, 1])",
          "CALL db.index.vector.queryNodes($x, 1 + 2, [$y, 1]) YIELD score AS v RETURN v",
          "MATCH (n) CALL db.index.vector.queryNodes($x, 1 + 2, [$y, 1]) YIELD score AS v RETURN v"}) {
        auto plan = parser.parseToLogicalPlan(query);
        const LogicalCallProcedure *call = nullptr;
        // Searches through all children with a stack, so the call is found on whichever input it
        // sits. The loop ends at the first match or when no operator is left.
        std::vector<const LogicalOperator *> pending{plan.root.get()};
        while (!pending.empty() && call == nullptr) {
            const LogicalOperator *op = pending.back();
            pending.pop_back();
            call = dynamic_cast<const LogicalCallProcedure *>(op);
            for (auto *child : op->getChildren())
                pending.push_back(child);
        }
        ASSERT_NE(call, nullptr) << query;
        // Only 1 + 2 folds, to 3. The list [$y, 1] becomes null as a whole, not a list with a null
        // in it, because one of its elements needs a parameter.
        EXPECT_EQ(call->arguments, (std::vector<PropertyValue>{PropertyValue(), PropertyValue(3), PropertyValue()}))
            << query;
        // Guards the three index accesses below.
        ASSERT_EQ(call->argumentExpressions.size(), 3u) << query;
        EXPECT_EQ(valueOf(call->argumentExpressions[0], kParameters), PropertyValue("text")) << query;
        EXPECT_EQ(valueOf(call->argumentExpressions[1], kParameters), PropertyValue(3)) << query;
        // With y = 2.5 the list now has both elements, which shows that the expression kept what
        // folding lost.
        EXPECT_EQ(valueOf(call->argumentExpressions[2], kParameters),
                  PropertyValue(PropertyList{PropertyValue(2.5), PropertyValue(1)}))
            << query;
        // A clone must take the expressions along. With only the folded arguments, $x would be
        // null in the copy. The cast needs no check, as the source is known to be a
        // LogicalCallProcedure.
        const auto copy = call->clone();
        EXPECT_EQ(valueOf(static_cast<const LogicalCallProcedure &>(*copy).argumentExpressions[0], kParameters),
                  PropertyValue("text"))
            << query;
    }
}

} // namespace
