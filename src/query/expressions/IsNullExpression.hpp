/*
 * Declares an expression node that owns one operand and a flag choosing between the two null
 * tests; it does no evaluation itself, so visitors read both through the accessors.
 */
#pragma once

#include <string>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// x IS NULL, or x IS NOT NULL when isNot is set.
class IsNullExpression : public Expression {
public:
    IsNullExpression(std::unique_ptr<Expression> operand, bool isNot) : operand_(std::move(operand)), isNot_(isNot) {}

    ExpressionType getType() const override { return ExpressionType::IS_NULL; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    // Borrowed pointer: the node keeps ownership, and it is null when the node was built without
    // an operand.
    const Expression *getOperand() const { return operand_.get(); }
    bool isNot() const { return isNot_; }

private:
    std::unique_ptr<Expression> operand_;
    bool isNot_;
};

} // namespace graph::query::expressions
