#include "query/expressions/BinaryOpExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

namespace {

int32_t code(BinaryOperatorType op) { return static_cast<int32_t>(op); }

} // namespace

void BinaryOpExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void BinaryOpExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::string BinaryOpExpression::toString() const {
    return "(" + textOf(left_) + " " + operatorToString(op_) + " " + textOf(right_) + ")";
}

std::unique_ptr<Expression> BinaryOpExpression::clone() const {
    return std::make_unique<BinaryOpExpression>(cloneOrNull(left_), op_, cloneOrNull(right_));
}

bool BinaryOpExpression::isArithmeticOperator(BinaryOperatorType op) { return code(op) >= 0 && code(op) <= 5; }

bool BinaryOpExpression::isComparisonOperator(BinaryOperatorType op) {
    return (code(op) >= 6 && code(op) <= 11) || (code(op) >= 13 && code(op) <= 16);
}

bool BinaryOpExpression::isLogicalOperator(BinaryOperatorType op) { return code(op) >= 17 && code(op) <= 19; }

std::string BinaryOpExpression::operatorToString(BinaryOperatorType op) {
    static const char *const texts[] = {"+",         "-",        "*",  "/",   "%",  "^",  "=",
                                        "<>",        "<",        ">",  "<=",  ">=", "IN", "STARTS WITH",
                                        "ENDS WITH", "CONTAINS", "=~", "AND", "OR", "XOR"};
    const int32_t index = code(op);
    if (index < 0 || index >= static_cast<int32_t>(std::size(texts)))
        return "?";
    return texts[index];
}

} // namespace graph::query::expressions
