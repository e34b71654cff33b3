/*
 * Routes a parameter to the visitor's own overload and copies it by name alone; the value it
 * stands for plays no part here.
 */
#include "query/expressions/ParameterExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

void ParameterExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void ParameterExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::unique_ptr<Expression> ParameterExpression::clone() const {
    return std::make_unique<ParameterExpression>(parameterName_);
}

} // namespace graph::query::expressions
