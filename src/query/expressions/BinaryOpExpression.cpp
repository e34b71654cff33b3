/*
 * Gives a two-operand node its visiting, printing, copying and teardown, plus the operator tables.
 * leftSpine lists the nodes from the root down the left operands; toString and clone walk that
 * list backwards, starting at the innermost left operand and wrapping outwards. Right operands go
 * through their own calls, so only the left side is flattened into a loop.
 */
#include "query/expressions/BinaryOpExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

#include <vector>

namespace graph::query::expressions {

namespace {

// The range checks and the name table below rest on the enum's numbers, so renumbering the enum
// changes their answers.
int32_t code(BinaryOperatorType op) { return static_cast<int32_t>(op); }

} // namespace

void BinaryOpExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void BinaryOpExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

// A chain of terms (a + b + c ...) is a left spine as long as the chain, so
// the whole-tree operations below walk it in a loop, not by recursion.
std::vector<const BinaryOpExpression *> BinaryOpExpression::leftSpine() const {
    std::vector<const BinaryOpExpression *> spine{this};
    while (spine.back()->left_ && spine.back()->left_->getType() == ExpressionType::BINARY_OP)
        spine.push_back(static_cast<const BinaryOpExpression *>(spine.back()->left_.get()));
    return spine;
}

BinaryOpExpression::~BinaryOpExpression() {
    std::unique_ptr<Expression> next = std::move(left_);
    while (next && next->getType() == ExpressionType::BINARY_OP) {
        // The left operand is unhooked before its node is deleted, so the destructor that then
        // runs for that node finds left_ empty and returns at once. Stack depth does not grow with
        // the chain.
        std::unique_ptr<Expression> deeper = std::move(static_cast<BinaryOpExpression *>(next.get())->left_);
        next = std::move(deeper);
    }
}

std::string BinaryOpExpression::toString() const {
    const auto spine = leftSpine();
    // One opening bracket per spine node, closed again in the loop: a + b + c has two nodes, so
    // "((" is followed by "a", " + b)" and " + c)".
    std::string text(spine.size(), '(');
    text += textOf(spine.back()->left_);
    for (auto step = spine.rbegin(); step != spine.rend(); ++step) {
        text += ' ';
        text += operatorToString((*step)->op_);
        text += ' ';
        text += textOf((*step)->right_);
        text += ')';
    }
    return text;
}

std::unique_ptr<Expression> BinaryOpExpression::clone() const {
    const auto spine = leftSpine();
    std::unique_ptr<Expression> copy = cloneOrNull(spine.back()->left_);
    for (auto step = spine.rbegin(); step != spine.rend(); ++step)
        copy = std::make_unique<BinaryOpExpression>(std::move(copy), (*step)->op_, cloneOrNull((*step)->right_));
    return copy;
}

namespace {

std::unique_ptr<Expression> balancedRange(std::vector<std::unique_ptr<Expression>> &operands, std::size_t first,
                                          std::size_t last, BinaryOperatorType op) {
    if (last - first == 1)
        return std::move(operands[first]);
    // Rounding up puts the odd operand on the left: three operands split at 2, giving (a op b) op
    // c, and five split at 3. From two operands on neither half is empty, so the recursion ends.
    const std::size_t middle = first + (last - first + 1) / 2;
    std::unique_ptr<Expression> left = balancedRange(operands, first, middle, op);
    return std::make_unique<BinaryOpExpression>(std::move(left), op, balancedRange(operands, middle, last, op));
}

} // namespace

std::unique_ptr<Expression> BinaryOpExpression::balancedChain(std::vector<std::unique_ptr<Expression>> operands,
                                                              BinaryOperatorType op) {
    // An empty range would make balancedRange recurse without end, so it is stopped here. A single
    // operand comes back unwrapped.
    return operands.empty() ? nullptr : balancedRange(operands, 0, operands.size(), op);
}

bool BinaryOpExpression::isArithmeticOperator(BinaryOperatorType op) { return code(op) >= 0 && code(op) <= 5; }

bool BinaryOpExpression::isComparisonOperator(BinaryOperatorType op) {
    return (code(op) >= 6 && code(op) <= 11) || (code(op) >= 13 && code(op) <= 16);
}

bool BinaryOpExpression::isLogicalOperator(BinaryOperatorType op) { return code(op) >= 17 && code(op) <= 19; }

std::string BinaryOpExpression::operatorToString(BinaryOperatorType op) {
    // Indexed by operator code, so the order must follow the enum: entry 12 is IN, entry 17 is
    // AND.
    static const char *const texts[] = {"+",         "-",        "*",  "/",   "%",  "^",  "=",
                                        "<>",        "<",        ">",  "<=",  ">=", "IN", "STARTS WITH",
                                        "ENDS WITH", "CONTAINS", "=~", "AND", "OR", "XOR"};
    const int32_t index = code(op);
    if (index < 0 || index >= static_cast<int32_t>(std::size(texts)))
        return "?";
    return texts[index];
}

} // namespace graph::query::expressions
