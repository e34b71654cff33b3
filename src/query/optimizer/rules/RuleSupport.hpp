#pragma once

#include <set>
#include <string>

#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/logical/LogicalOperator.hpp"
#include "query/planner/ExpressionWalks.hpp"

namespace graph::query::optimizer::rules {

// Helpers shared by the rule sources.

// Rewrites every input of node with rule (children first), putting each
// result back in its slot, and returns node.
template <typename Rule>
logical::LogicalPlan rewriteInputs(logical::LogicalPlan node, Rule &&rule) {
    if (!node)
        return node;
    requireStackRoom();
    const size_t count = node->getChildren().size();
    for (size_t i = 0; i < count; ++i)
        node->setChild(i, rule(node->detachChild(i)));
    return node;
}

inline const expressions::LiteralExpression *asLiteral(const expressions::Expression *e) {
    return e != nullptr && e->getType() == expressions::ExpressionType::LITERAL
               ? static_cast<const expressions::LiteralExpression *>(e)
               : nullptr;
}

inline bool isBooleanLiteral(const expressions::Expression *e, bool value) {
    const auto *literal = asLiteral(e);
    return literal != nullptr && literal->isBoolean() && literal->getBooleanValue() == value;
}

// The property name of v.p when e is a property access on variable, else null.
inline const std::string *propertyOf(const expressions::Expression *e, const std::string &variable) {
    if (e == nullptr || e->getType() != expressions::ExpressionType::PROPERTY_ACCESS)
        return nullptr;
    const auto *access = static_cast<const expressions::VariableReferenceExpression *>(e);
    return access->getVariableName() == variable ? &access->getPropertyName() : nullptr;
}

inline const expressions::BinaryOpExpression *asBinary(const expressions::Expression *e,
                                                       expressions::BinaryOperatorType op) {
    if (e == nullptr || e->getType() != expressions::ExpressionType::BINARY_OP)
        return nullptr;
    const auto *binary = static_cast<const expressions::BinaryOpExpression *>(e);
    return binary->getOperator() == op ? binary : nullptr;
}

inline std::set<std::string> mentionedVariables(const expressions::Expression *e) {
    std::set<std::string> names;
    planner::collectReferencedVariables(e, names);
    return names;
}

} // namespace graph::query::optimizer::rules
