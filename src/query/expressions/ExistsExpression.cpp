/*
 * Dispatches an EXISTS node to its visitor, renders it as text and copies it deeply. An absent
 * WHERE condition is simply left out of the text, and stays null in the copy.
 */
#include "query/expressions/ExistsExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

void ExistsExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void ExistsExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::string ExistsExpression::toString() const {
    std::string text = "EXISTS(" + pattern_.text;
    if (whereExpression_)
        text += " WHERE " + whereExpression_->toString();
    return text + ")";
}

std::unique_ptr<Expression> ExistsExpression::clone() const {
    return std::make_unique<ExistsExpression>(pattern_.clone(), cloneOrNull(whereExpression_));
}

} // namespace graph::query::expressions
