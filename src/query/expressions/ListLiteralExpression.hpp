#pragma once

#include <string>

#include "query/expressions/Expression.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::expressions {

// A list of constants, folded by the front end.
class ListLiteralExpression : public Expression {
public:
    // Throws std::runtime_error unless value holds a list.
    explicit ListLiteralExpression(PropertyValue value);

    ExpressionType getType() const override { return ExpressionType::LIST_LITERAL; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    std::string toString() const override { return valueToString(listValue_); }
    std::unique_ptr<Expression> clone() const override;

    const PropertyValue &getListValue() const { return listValue_; }

private:
    PropertyValue listValue_;
};

} // namespace graph::query::expressions
