#pragma once

#include <set>
#include <string>
#include <vector>

#include "query/StackRoom.hpp"
#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/logical/LogicalOperator.hpp"
#include "query/planner/ExpressionWalks.hpp"

namespace graph::query::optimizer::rules {

// Helpers shared by the rule sources.

// Rewrites every operator of plan with rewrite, inputs before the operator
// that reads them, putting each result back in its slot; returns the
// rewritten root. A loop, not recursion: a statement of many clauses or
// hops is a plan as deep.
template <typename Rewrite>
logical::LogicalPlan rewriteBottomUp(logical::LogicalPlan plan, Rewrite &&rewrite) {
    struct Pending {
        logical::LogicalPlan node;
        size_t next = 0;
        size_t count = 0;
    };
    const auto pending = [](logical::LogicalPlan node) {
        const size_t count = node ? node->getChildren().size() : 0;
        return Pending{std::move(node), 0, count};
    };
    std::vector<Pending> path;
    path.push_back(pending(std::move(plan)));
    for (;;) {
        Pending &top = path.back();
        if (top.next < top.count) {
            path.push_back(pending(top.node->detachChild(top.next)));
            continue;
        }
        logical::LogicalPlan done = top.node ? rewrite(std::move(top.node)) : nullptr;
        path.pop_back();
        if (path.empty())
            return done;
        Pending &parent = path.back();
        parent.node->setChild(parent.next++, std::move(done));
    }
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

using planner::drawsAnew;

} // namespace graph::query::optimizer::rules
