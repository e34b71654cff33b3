/*
 * Expression node that holds just a parameter's name: toString puts the dollar sign back, while
 * getParameterName returns the name without it.
 */
#pragma once

#include <string>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// A query parameter ($name); the name is kept without the dollar sign.
class ParameterExpression : public Expression {
public:
    explicit ParameterExpression(std::string parameterName) : parameterName_(std::move(parameterName)) {}

    ExpressionType getType() const override { return ExpressionType::PARAMETER; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    // A node built with limit prints $limit; passing $limit to the constructor would print
    // $$limit.
    std::string toString() const override { return "$" + parameterName_; }
    std::unique_ptr<Expression> clone() const override;

    const std::string &getParameterName() const { return parameterName_; }

private:
    std::string parameterName_;
};

} // namespace graph::query::expressions
