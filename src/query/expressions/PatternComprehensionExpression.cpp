/*
 * Visitor dispatch, printing and deep copying for pattern comprehensions; the pattern prints as
 * its kept text and is not rebuilt from its parts.
 */
#include "query/expressions/PatternComprehensionExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

void PatternComprehensionExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void PatternComprehensionExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::string PatternComprehensionExpression::toString() const {
    std::string text = "[" + pattern_.text;
    if (whereExpression_)
        text += " WHERE " + whereExpression_->toString();
    if (projectionExpression_)
        text += " | " + projectionExpression_->toString();
    return text + "]";
}

// The constructor takes the projection before the condition, the reverse of the printed order.
// Both have the same type, so swapped arguments would still compile.
std::unique_ptr<Expression> PatternComprehensionExpression::clone() const {
    return std::make_unique<PatternComprehensionExpression>(pattern_.clone(), cloneOrNull(projectionExpression_),
                                                            cloneOrNull(whereExpression_));
}

} // namespace graph::query::expressions
