/*
 * Implements visitor dispatch, text form and deep copy for the null-test node, with both text and
 * copy allowing for an absent operand.
 */
#include "query/expressions/IsNullExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

void IsNullExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void IsNullExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::string IsNullExpression::toString() const {
    // With no operand only the suffix is left, leading space included.
    return (operand_ ? operand_->toString() : std::string()) + (isNot_ ? " IS NOT NULL" : " IS NULL");
}

std::unique_ptr<Expression> IsNullExpression::clone() const {
    return std::make_unique<IsNullExpression>(cloneOrNull(operand_), isNot_);
}

} // namespace graph::query::expressions
