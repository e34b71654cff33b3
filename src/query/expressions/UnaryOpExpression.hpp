#pragma once

#include <cstdint>
#include <string>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// Unary operator codes; the numbers are shared with the front end.
enum class UnaryOperatorType : int32_t { MINUS = 0, NOT = 1 };

// -x or NOT x; the operand is owned.
class UnaryOpExpression : public Expression {
public:
    UnaryOpExpression(UnaryOperatorType op, std::unique_ptr<Expression> operand)
        : operand_(std::move(operand)), op_(op) {}

    ExpressionType getType() const override { return ExpressionType::UNARY_OP; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    // "-(x)", "NOT(x)".
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    const Expression *getOperand() const { return operand_.get(); }
    UnaryOperatorType getOperator() const { return op_; }

private:
    std::unique_ptr<Expression> operand_;
    UnaryOperatorType op_;
};

} // namespace graph::query::expressions
