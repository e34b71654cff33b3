#include "query/execution/PhysicalPlanConverter.hpp"

#include "query/execution/operators/FilterOperator.hpp"
#include "query/execution/operators/IndexSeekJoinOperator.hpp"
#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/indexes/IndexManager.hpp"
#include "query/logical/LogicalJoinOperators.hpp"
#include "query/logical/LogicalScanOperators.hpp"

#include <algorithm>

namespace graph::query {

using namespace execution;
using namespace execution::operators;
using expressions::BinaryOperatorType;
using expressions::Expression;
using expressions::ExpressionType;

namespace {

// The seek's key and value: one side of an equality reads v.key, the other is
// known from a left row alone (a left variable or its property, a parameter,
// a literal), so evaluating it once per left row gives what the filter would
// compute for every pair.
struct SeekKey {
    std::string key;
    const Expression *value = nullptr;
};

bool knownFromLeftRow(const Expression *e, const std::string &variable, const std::vector<std::string> &leftNames) {
    switch (e->getType()) {
    case ExpressionType::LITERAL:
    case ExpressionType::PARAMETER:
        return true;
    case ExpressionType::VARIABLE:
    case ExpressionType::PROPERTY_ACCESS: {
        const auto &name = static_cast<const expressions::VariableReferenceExpression *>(e)->getVariableName();
        return name != variable && std::find(leftNames.begin(), leftNames.end(), name) != leftNames.end();
    }
    default:
        return false;
    }
}

const std::string *keyRead(const Expression *e, const std::string &variable) {
    if (e->getType() != ExpressionType::PROPERTY_ACCESS)
        return nullptr;
    const auto *access = static_cast<const expressions::VariableReferenceExpression *>(e);
    return access->getVariableName() == variable ? &access->getPropertyName() : nullptr;
}

// The first usable equality among the conjuncts of predicate.
bool findSeekKey(const Expression *predicate, const std::string &variable, const std::vector<std::string> &leftNames,
                 const indexes::IndexManager &indexes, SeekKey &found) {
    if (predicate == nullptr || predicate->getType() != ExpressionType::BINARY_OP)
        return false;
    const auto *binary = static_cast<const expressions::BinaryOpExpression *>(predicate);
    if (binary->getOperator() == BinaryOperatorType::AND)
        return findSeekKey(binary->getLeft(), variable, leftNames, indexes, found) ||
               findSeekKey(binary->getRight(), variable, leftNames, indexes, found);
    if (binary->getOperator() != BinaryOperatorType::EQUAL)
        return false;
    const Expression *sides[2] = {binary->getLeft(), binary->getRight()};
    for (int i = 0; i < 2; ++i) {
        const std::string *key = keyRead(sides[i], variable);
        const Expression *other = sides[1 - i];
        if (key != nullptr && other != nullptr && knownFromLeftRow(other, variable, leftNames) &&
            indexes.hasPropertyIndex("node", *key)) {
            found = {*key, other};
            return true;
        }
    }
    return false;
}

} // namespace

PhysicalPlan PhysicalPlanConverter::convertIndexSeekJoin(const logical::LogicalOperator *op) {
    const auto &filter = static_cast<const logical::LogicalFilter &>(*op);
    if (!indexManager_ || !filter.child || filter.child->getType() != logical::LogicalOperatorType::Join)
        return nullptr;
    const auto &join = static_cast<const logical::LogicalJoin &>(*filter.child);
    if (!join.left || !join.right || join.right->getType() != logical::LogicalOperatorType::NodeScan)
        return nullptr;
    const auto &scan = static_cast<const logical::LogicalNodeScan &>(*join.right);
    // Only a bare pattern: the scan's own filters have no place in the seek.
    if (!scan.propertyFilters.empty() || !scan.rangePredicates.empty() || !scan.parameterFilters.empty() ||
        scan.compositeLookup || scan.propertyMapExpression)
        return nullptr;
    const std::vector<std::string> leftNames = join.left->getOutputVariables();
    // A name both sides bind pairs rows by entity; the product does that.
    if (std::find(leftNames.begin(), leftNames.end(), scan.variable) != leftNames.end())
        return nullptr;
    SeekKey seek;
    if (!findSeekKey(filter.predicate.get(), scan.variable, leftNames, *indexManager_, seek))
        return nullptr;
    PhysicalPlan top = std::make_unique<IndexSeekJoinOperator>(dataManager_, indexManager_, convert(join.left.get()),
                                                               scan.variable, scan.labels, seek.key,
                                                               std::shared_ptr<Expression>(seek.value->clone()));
    // The written filter still decides each row: the seek may return more.
    return std::make_unique<FilterOperator>(std::move(top), filter.predicate, dataManager_.get(), filter.toString());
}

} // namespace graph::query
