/*
 * Prints, copies and dispatches a unary operator node, passing the work on to its operand.
 */
#include "query/expressions/UnaryOpExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

void UnaryOpExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void UnaryOpExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::string UnaryOpExpression::toString() const {
    // The operand is always parenthesised, so a nested minus prints "-(-(x))"; an absent operand
    // prints as "null".
    const char *text = op_ == UnaryOperatorType::MINUS ? "-" : op_ == UnaryOperatorType::NOT ? "NOT" : "?";
    return std::string(text) + "(" + (operand_ ? operand_->toString() : "null") + ")";
}

std::unique_ptr<Expression> UnaryOpExpression::clone() const {
    return std::make_unique<UnaryOpExpression>(op_, cloneOrNull(operand_));
}

} // namespace graph::query::expressions
