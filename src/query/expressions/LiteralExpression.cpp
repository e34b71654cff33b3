/*
 * Implements text and copying for scalar constants, and turns a runtime value back into an
 * expression. The literal's kind selects which field is read, and anything outside the four valued
 * kinds is treated as null. Values that no scalar literal can hold are wrapped in a list node,
 * which for some types is then indexed.
 */
#include "query/expressions/LiteralExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"
#include "query/expressions/ListLiteralExpression.hpp"
#include "query/expressions/ListSliceExpression.hpp"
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
        // Wrapped in a PropertyValue so that the number gets its text from valueToString, as list
        // literals do.
        return valueToString(PropertyValue(doubleValue_));
    case STRING_KIND:
        return "'" + stringValue_ + "'";
    default:
        return "null";
    }
}

std::unique_ptr<Expression> LiteralExpression::clone() const {
    // Each case passes the field in its own type, because the overload chosen by that type is what
    // sets the copy's kind.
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

std::unique_ptr<Expression> constantExpression(const PropertyValue &value) {
    switch (value.getType()) {
    case PropertyType::BOOLEAN:
        return std::make_unique<LiteralExpression>(value.asBool());
    case PropertyType::INTEGER:
        return std::make_unique<LiteralExpression>(value.asInteger());
    case PropertyType::DOUBLE:
        return std::make_unique<LiteralExpression>(value.asDouble());
    case PropertyType::STRING:
        return std::make_unique<LiteralExpression>(value.asString());
    case PropertyType::NULL_TYPE:
    // UNKNOWN becomes the same null literal as NULL_TYPE, so the difference between them is not
    // kept.
    case PropertyType::UNKNOWN:
        return std::make_unique<LiteralExpression>();
    case PropertyType::LIST:
        return std::make_unique<ListLiteralExpression>(value);
    default:
        // A map m becomes [m][0], a plain index since isRange is false. The index is spelled
        // int64_t{0} because a bare int 0 would be ambiguous between the bool, int64_t and double
        // constructors.
        return std::make_unique<ListSliceExpression>(std::make_unique<ListLiteralExpression>(PropertyList{value}),
                                                     std::make_unique<LiteralExpression>(int64_t{0}), nullptr, false);
    }
}

} // namespace graph::query::expressions
