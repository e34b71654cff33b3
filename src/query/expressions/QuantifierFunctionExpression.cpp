/*
 * Lets visitors reach the quantifier node, prints it back in query form and makes deep copies of
 * it.
 */
#include "query/expressions/QuantifierFunctionExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

void QuantifierFunctionExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void QuantifierFunctionExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

// A missing child prints as the word null, so a node named all over x with neither child gives
// "all(x IN null WHERE null)".
std::string QuantifierFunctionExpression::toString() const {
    return functionName_ + "(" + variableName_ + " IN " +
           (listExpression_ ? listExpression_->toString() : std::string("null")) + " WHERE " +
           (whereExpression_ ? whereExpression_->toString() : std::string("null")) + ")";
}

// Children are held by unique_ptr, so the copy needs its own; it keeps the name's spelling.
std::unique_ptr<Expression> QuantifierFunctionExpression::clone() const {
    return std::make_unique<QuantifierFunctionExpression>(functionName_, variableName_, cloneOrNull(listExpression_),
                                                          cloneOrNull(whereExpression_));
}

} // namespace graph::query::expressions
