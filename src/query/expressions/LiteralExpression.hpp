#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "query/expressions/Expression.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::expressions {

// A scalar constant: null, boolean, integer, double or string. Only the field
// matching kind() is meaningful.
class LiteralExpression : public Expression {
public:
    enum Kind : int32_t { NULL_KIND = 0, BOOLEAN_KIND = 1, INTEGER_KIND = 2, DOUBLE_KIND = 3, STRING_KIND = 4 };

    LiteralExpression() = default;
    explicit LiteralExpression(bool value) : booleanValue_(value), kind_(BOOLEAN_KIND) {}
    explicit LiteralExpression(int64_t value) : integerValue_(value), kind_(INTEGER_KIND) {}
    explicit LiteralExpression(double value) : doubleValue_(value), kind_(DOUBLE_KIND) {}
    explicit LiteralExpression(std::string value) : stringValue_(std::move(value)), kind_(STRING_KIND) {}

    ExpressionType getType() const override { return ExpressionType::LITERAL; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    // null, true/false, decimal, the 6-digit double text, or 'text' unescaped.
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    int32_t kind() const { return kind_; }
    bool isNull() const { return kind_ == NULL_KIND; }
    bool isBoolean() const { return kind_ == BOOLEAN_KIND; }
    bool isInteger() const { return kind_ == INTEGER_KIND; }
    bool isDouble() const { return kind_ == DOUBLE_KIND; }
    bool isString() const { return kind_ == STRING_KIND; }
    bool getBooleanValue() const { return booleanValue_; }
    int64_t getIntegerValue() const { return integerValue_; }
    double getDoubleValue() const { return doubleValue_; }
    const std::string &getStringValue() const { return stringValue_; }

private:
    std::string stringValue_;
    int64_t integerValue_ = 0;
    double doubleValue_ = 0.0;
    bool booleanValue_ = false;
    int32_t kind_ = NULL_KIND;
};

// An expression that evaluates to value: a literal for scalars, a list
// literal for lists, and element 0 of a one-element list for maps and
// temporal values, which have no literal form.
std::unique_ptr<Expression> constantExpression(const PropertyValue &value);

} // namespace graph::query::expressions
