/*
 * Builds the expression trees that test pattern entities and puts them above a plan as filters.
 * The functions that extend a plan take it by value and return the new top, so a caller must go on
 * with the returned plan. Label, constant and computed checks on one bound node are collected in
 * one list and share one filter, while the test that the variable holds a node is a separate
 * filter below it.
 */
#include "query/planner/PatternPredicates.hpp"

#include <stdexcept>
#include <vector>

#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/FunctionRegistry.hpp"
#include "query/expressions/InExpression.hpp"
#include "query/expressions/ListLiteralExpression.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/logical/LogicalScanOperators.hpp"

namespace graph::query::planner {

using namespace expressions;

std::unique_ptr<Expression> variableExpression(const std::string &variable, const std::string &property) {
    if (property.empty())
        return std::make_unique<VariableReferenceExpression>(variable);
    return std::make_unique<VariableReferenceExpression>(variable, property);
}

namespace {

// One filter over all the checks, joined as a balanced conjunction: a
// pattern's property map may hold thousands of entries.
logical::LogicalPlan addConjunctionFilter(logical::LogicalPlan plan, std::vector<std::unique_ptr<Expression>> checks) {
    // An empty property map reaches this point in normal use, and no filter is added for it.
    if (checks.empty())
        return plan;
    // With 1,024 checks the balanced tree is about 10 levels deep, where a one-sided chain would
    // nest 1,023.
    return std::make_unique<logical::LogicalFilter>(
        std::move(plan), logical::ExpressionPtr(BinaryOpExpression::balancedChain(std::move(checks),
                                                                                   BinaryOperatorType::AND)));
}

std::unique_ptr<Expression> equalityCheck(const std::string &variable, const std::string &property,
                                          std::unique_ptr<Expression> value) {
    return std::make_unique<BinaryOpExpression>(variableExpression(variable, property), BinaryOperatorType::EQUAL,
                                                std::move(value));
}

void addPropertyExpressionChecks(std::vector<std::unique_ptr<Expression>> &checks, const std::string &variable,
                                 const ir::PropertyExpressionMap &expressions) {
    // The map keeps its expressions, so each check owns a clone; an entry without an expression is
    // compared with a default-constructed literal.
    for (const auto &[key, expression] : expressions)
        checks.push_back(
            equalityCheck(variable, key, expression ? expression->clone() : std::make_unique<LiteralExpression>()));
}

} // namespace

logical::ExpressionPtr equality(const std::string &variable, const std::string &property,
                                std::unique_ptr<Expression> value) {
    return equalityCheck(variable, property, std::move(value));
}

// The entries {a: x, b: y} on n end in a single filter, n.a = x AND n.b = y.
logical::LogicalPlan addPropertyExpressionFilters(logical::LogicalPlan plan, const std::string &variable,
                                                  const ir::PropertyExpressionMap &expressions) {
    std::vector<std::unique_ptr<Expression>> checks;
    addPropertyExpressionChecks(checks, variable, expressions);
    return addConjunctionFilter(std::move(plan), std::move(checks));
}

logical::LogicalPlan addBoundEntityCheck(logical::LogicalPlan plan, const std::string &variable, bool node) {
    std::vector<std::unique_ptr<Expression>> arguments;
    // The check takes the whole variable, not a property, since it judges what kind of value the
    // row holds.
    arguments.push_back(variableExpression(variable));
    auto check = std::make_shared<FunctionCallExpression>(node ? kBoundNodeCheck : kBoundRelationshipCheck,
                                                          std::move(arguments));
    return std::make_unique<logical::LogicalFilter>(std::move(plan), std::move(check));
}

logical::LogicalPlan addBoundNodeChecks(logical::LogicalPlan plan, const std::string &variable,
                                        const ir::NodePatternAST &node, bool readByHop) {
    // Refused before any filter is built; the plan was passed by value, so it is destroyed when
    // this throws.
    if (node.propertiesParameter)
        throw std::runtime_error("A properties map parameter on the already bound variable '" + variable +
                                 "' is not supported");
    // A hop from the node checks it itself; the label filters need a node.
    if (!readByHop || !node.labels.empty())
        plan = addBoundEntityCheck(std::move(plan), variable, true);
    std::vector<std::unique_ptr<Expression>> checks;
    // Labels are joined by AND, so (n:A:B) keeps only nodes carrying both.
    for (const std::string &label : node.labels) {
        std::vector<std::unique_ptr<Expression>> arguments;
        arguments.push_back(variableExpression(variable));
        checks.push_back(
            std::make_unique<InExpression>(std::make_unique<LiteralExpression>(label),
                                           std::make_unique<FunctionCallExpression>("labels", std::move(arguments))));
    }
    for (const auto &[key, value] : node.properties)
        checks.push_back(equalityCheck(variable, key, constantExpression(value)));
    // For a bound n, the pattern (n:Person {age: 30}) gives the node check first, then one filter
    // 'Person' IN labels(n) AND n.age = 30.
    addPropertyExpressionChecks(checks, variable, node.propertyExpressions);
    return addConjunctionFilter(std::move(plan), std::move(checks));
}

} // namespace graph::query::planner
