#include "query/expressions/LiteralExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::expressions {

void LiteralExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void LiteralExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::string LiteralExpression::toString() const {
    switch (kind_) {
    case BOOLEAN_KIND:
        return booleanValue_ ? "true" : "false";
    case INTEGER_KIND:
        return std::to_string(integerValue_);
    case DOUBLE_KIND:
        return valueToString(PropertyValue(doubleValue_));
    case STRING_KIND:
        return "'" + stringValue_ + "'";
    default:
        return "null";
    }
}

std::unique_ptr<Expression> LiteralExpression::clone() const {
    switch (kind_) {
    case BOOLEAN_KIND:
        return std::make_unique<LiteralExpression>(booleanValue_);
    case INTEGER_KIND:
        return std::make_unique<LiteralExpression>(integerValue_);
    case DOUBLE_KIND:
        return std::make_unique<LiteralExpression>(doubleValue_);
    case STRING_KIND:
        return std::make_unique<LiteralExpression>(stringValue_);
    default:
        return std::make_unique<LiteralExpression>();
    }
}

} // namespace graph::query::expressions
