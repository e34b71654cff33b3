/*
 * Supplies the visitor dispatch and the deep copy of a variable reference or property access node.
 */
#include "query/expressions/VariableReferenceExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

void VariableReferenceExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void VariableReferenceExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::unique_ptr<Expression> VariableReferenceExpression::clone() const {
    // The one-argument constructor leaves the flag false, so the copy reports the same
    // ExpressionType as the original.
    if (hasProperty_)
        return std::make_unique<VariableReferenceExpression>(variableName_, propertyName_);
    return std::make_unique<VariableReferenceExpression>(variableName_);
}

} // namespace graph::query::expressions
