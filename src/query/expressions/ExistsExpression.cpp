#include "query/expressions/ExistsExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

void ExistsExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void ExistsExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::string ExistsExpression::toString() const {
    std::string text = "EXISTS(" + patternText_;
    if (whereExpression_)
        text += " WHERE " + whereExpression_->toString();
    return text + ")";
}

std::unique_ptr<Expression> ExistsExpression::clone() const {
    // An expression built from the short form clones through it as well.
    if (sourceVariable_.empty())
        return std::make_unique<ExistsExpression>(patternText_, cloneOrNull(whereExpression_));
    return std::make_unique<ExistsExpression>(patternText_, sourceVariable_, relationshipType_, targetLabel_,
                                              direction_, cloneOrNull(whereExpression_), targetVariable_);
}

} // namespace graph::query::expressions
