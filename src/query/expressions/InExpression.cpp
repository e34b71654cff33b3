#include "query/expressions/InExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

void InExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void InExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::string InExpression::toString() const {
    std::string list;
    if (listExpression_) {
        list = listExpression_->toString();
    } else {
        list = "[";
        for (size_t i = 0; i < listValues_.size(); ++i) {
            if (i > 0)
                list += ", ";
            list += valueToString(listValues_[i]);
        }
        list += "]";
    }
    // Appended piece by piece: g++ 12 takes a literal joined in front of a
    // temporary string for an overlapping copy (-Wrestrict).
    std::string text = "(";
    text += valueExpression_ ? valueExpression_->toString() : std::string("null");
    text += " IN ";
    text += list;
    text += ')';
    return text;
}

std::unique_ptr<Expression> InExpression::clone() const {
    if (listExpression_)
        return std::make_unique<InExpression>(cloneOrNull(valueExpression_), listExpression_->clone());
    return std::make_unique<InExpression>(cloneOrNull(valueExpression_), listValues_);
}

} // namespace graph::query::expressions
