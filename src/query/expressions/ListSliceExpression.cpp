#include "query/expressions/ListSliceExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

void ListSliceExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void ListSliceExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::string ListSliceExpression::toString() const {
    std::string text = (listExpression_ ? listExpression_->toString() : std::string("null")) + "[";
    if (startExpression_)
        text += startExpression_->toString();
    if (isRange_) {
        text += "..";
        if (endExpression_)
            text += endExpression_->toString();
    }
    return text + "]";
}

std::unique_ptr<Expression> ListSliceExpression::clone() const {
    return std::make_unique<ListSliceExpression>(cloneOrNull(listExpression_), cloneOrNull(startExpression_),
                                                 cloneOrNull(endExpression_), isRange_);
}

} // namespace graph::query::expressions
