/*
 * Implements construction, visitor dispatch and copying for a constant list node, whose
 * constructor guarantees that the held value is a list.
 */
#include "query/expressions/ListLiteralExpression.hpp"

#include <stdexcept>

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

ListLiteralExpression::ListLiteralExpression(PropertyValue value) : listValue_(std::move(value)) {
    // Tests the member, not the parameter, which has already been moved from. A throw here means
    // no node comes into being.
    if (listValue_.getType() != PropertyType::LIST)
        throw std::runtime_error("ListLiteralExpression requires a LIST type PropertyValue");
}

void ListLiteralExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void ListLiteralExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::unique_ptr<Expression> ListLiteralExpression::clone() const {
    return std::make_unique<ListLiteralExpression>(listValue_);
}

} // namespace graph::query::expressions
