/*
 * Implements visitor dispatch, text form and deep copy for the node behind comprehensions and
 * reduce. The form picks between two layouts in the text, while the copy carries every part over
 * whatever the form.
 */
#include "query/expressions/ListComprehensionExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

void ListComprehensionExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void ListComprehensionExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::string ListComprehensionExpression::toString() const {
    const std::string list = listExpression_ ? listExpression_->toString() : std::string("null");
    if (form_ == REDUCE) {
        std::string text = "reduce(" + variableName_ + " = " + list;
        if (projectionExpression_)
            text += " | " + projectionExpression_->toString();
        return text + ")";
    }
    std::string text = "[" + variableName_ + " IN " + list;
    if (whereExpression_)
        text += " WHERE " + whereExpression_->toString();
    // A projection on a FILTER node is left out of the text, though clone() still copies it. With
    // x, no list, no WHERE and projection y, EXTRACT gives "[x IN null | y]" and FILTER gives "[x
    // IN null]".
    if (form_ != FILTER && projectionExpression_)
        text += " | " + projectionExpression_->toString();
    return text + "]";
}

std::unique_ptr<Expression> ListComprehensionExpression::clone() const {
    return std::make_unique<ListComprehensionExpression>(variableName_, cloneOrNull(listExpression_),
                                                         cloneOrNull(whereExpression_),
                                                         cloneOrNull(projectionExpression_), form_);
}

} // namespace graph::query::expressions
