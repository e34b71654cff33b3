#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// Binary operator codes; the numbers are shared with the front end.
enum class BinaryOperatorType : int32_t {
    ADD = 0,
    SUBTRACT = 1,
    MULTIPLY = 2,
    DIVIDE = 3,
    MODULO = 4,
    POWER = 5,
    EQUAL = 6,
    NOT_EQUAL = 7,
    LESS_THAN = 8,
    GREATER_THAN = 9,
    LESS_EQUAL = 10,
    GREATER_EQUAL = 11,
    IN = 12,
    STARTS_WITH = 13,
    ENDS_WITH = 14,
    CONTAINS = 15,
    REGEX_MATCH = 16,
    AND = 17,
    OR = 18,
    XOR = 19,
};

// left op right; both operands are owned.
class BinaryOpExpression : public Expression {
public:
    BinaryOpExpression(std::unique_ptr<Expression> left, BinaryOperatorType op, std::unique_ptr<Expression> right)
        : left_(std::move(left)), right_(std::move(right)), op_(op) {}
    // Takes a long left spine apart in a loop.
    ~BinaryOpExpression() override;

    ExpressionType getType() const override { return ExpressionType::BINARY_OP; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    // Always parenthesized: "(left op right)".
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    const Expression *getLeft() const { return left_.get(); }
    const Expression *getRight() const { return right_.get(); }
    BinaryOperatorType getOperator() const { return op_; }

    // 0-5.
    static bool isArithmeticOperator(BinaryOperatorType op);
    // 6-11 and 13-16; IN is not a comparison.
    static bool isComparisonOperator(BinaryOperatorType op);
    // 17-19.
    static bool isLogicalOperator(BinaryOperatorType op);
    // "+", "STARTS WITH", ...; "?" for a code outside 0-19.
    static std::string operatorToString(BinaryOperatorType op);

    // operands joined by AND, OR or XOR as a balanced tree, the larger half on
    // the left, so up to three operands group as a left fold. Each operator is
    // associative and both sides are always evaluated left to right, so the
    // result is the fold's, while a long generated filter costs log(n) levels
    // rather than one per term. Null for no operands.
    static std::unique_ptr<Expression> balancedChain(std::vector<std::unique_ptr<Expression>> operands,
                                                     BinaryOperatorType op);

    // This node and the binary nodes down its left operands, outermost first.
    std::vector<const BinaryOpExpression *> leftSpine() const;

private:
    std::unique_ptr<Expression> left_;
    std::unique_ptr<Expression> right_;
    BinaryOperatorType op_;
};

} // namespace graph::query::expressions
