/*
 * Simplifies the predicates of Filters, then removes Filters that have become redundant. Each
 * Filter is handled after the operators below it, so when two are stacked the lower predicate has
 * already been folded by the time they are compared. Whether anything changed is told by pointer
 * identity, which ties the rewrite to simplify handing back the very same pointer when no fold
 * applies.
 */
#include "query/optimizer/rules/PredicateSimplificationRule.hpp"

#include "query/StackRoom.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/SameExpression.hpp"
#include "query/expressions/UnaryOpExpression.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "query/optimizer/rules/RuleSupport.hpp"

namespace graph::query::optimizer::rules {

using namespace expressions;
using logical::ExpressionPtr;
using logical::LogicalFilter;
using logical::LogicalOperatorType;
using logical::LogicalPlan;

namespace {

ExpressionPtr booleanLiteral(bool value) { return std::make_shared<LiteralExpression>(value); }

// Operands are reached through raw pointers into their parent expression, so a fold clones the one
// it keeps instead of sharing it.
ExpressionPtr copyOf(const Expression *expression) { return ExpressionPtr(expression->clone()); }

} // namespace

ExpressionPtr PredicateSimplificationRule::simplify(const ExpressionPtr &expression) {
    if (!expression)
        return expression;
    if (expression->getType() == ExpressionType::UNARY_OP) {
        const auto &outer = static_cast<const UnaryOpExpression &>(*expression);
        const Expression *inner = outer.getOperand();
        // One pair of NOTs goes per call: four nested NOTs over x become two.
        if (outer.getOperator() == UnaryOperatorType::NOT && inner != nullptr &&
            inner->getType() == ExpressionType::UNARY_OP) {
            const auto &notNot = static_cast<const UnaryOpExpression &>(*inner);
            if (notNot.getOperator() == UnaryOperatorType::NOT && notNot.getOperand() != nullptr)
                return copyOf(notNot.getOperand());
        }
        return expression;
    }
    if (const auto *conjunction = asBinary(expression.get(), BinaryOperatorType::AND)) {
        const Expression *l = conjunction->getLeft();
        const Expression *r = conjunction->getRight();
        // False decides an AND whatever the other side is, null included, so this is tested before
        // the folds that keep an operand.
        if (isBooleanLiteral(l, false) || isBooleanLiteral(r, false))
            return booleanLiteral(false);
        if (isBooleanLiteral(l, true) && r != nullptr)
            return copyOf(r);
        if (isBooleanLiteral(r, true) && l != nullptr)
            return copyOf(l);
        return expression;
    }
    if (const auto *disjunction = asBinary(expression.get(), BinaryOperatorType::OR)) {
        const Expression *l = disjunction->getLeft();
        const Expression *r = disjunction->getRight();
        if (isBooleanLiteral(l, true) || isBooleanLiteral(r, true))
            return booleanLiteral(true);
        if (isBooleanLiteral(r, false) && l != nullptr)
            return copyOf(l);
        if (isBooleanLiteral(l, false) && r != nullptr)
            return copyOf(r);
    }
    return expression;
}

LogicalPlan PredicateSimplificationRule::apply(LogicalPlan plan, const QueryStatistics &statistics) {
    return rewriteBottomUp(std::move(plan), [&](LogicalPlan node) { return rewriteNode(std::move(node), statistics); });
}

LogicalPlan PredicateSimplificationRule::rewriteNode(LogicalPlan plan, const QueryStatistics &) {
    if (!plan || plan->getType() != LogicalOperatorType::Filter)
        return plan;
    auto &filter = static_cast<LogicalFilter &>(*plan);
    const ExpressionPtr s = simplify(filter.predicate);
    // Only true removes the Filter. One that folds to false stays in the plan, since it must still
    // drop every row.
    if (isBooleanLiteral(s.get(), true))
        return filter.detachChild(0);
    if (filter.child && filter.child->getType() == LogicalOperatorType::Filter && s) {
        auto &inner = static_cast<LogicalFilter &>(*filter.child);
        // Equal text is not enough when the predicate draws a new value on each evaluation: two
        // such tests can disagree on one row, so both stay.
        if (sameExpression(s.get(), inner.predicate.get()) && !drawsAnew(s.get())) {
            // The test that raises stays; an early copy of it goes.
            if (filter.keepsFailing || !inner.keepsFailing)
                return filter.detachChild(0);
            filter.setChild(0, inner.detachChild(0));
        }
    }
    // The same pointer means no fold applied, so the existing Filter is kept, possibly with its
    // inner duplicate already unlinked above.
    if (s == filter.predicate)
        return plan;
    return std::make_unique<LogicalFilter>(filter.detachChild(0), s, filter.keepsFailing);
}

} // namespace graph::query::optimizer::rules
