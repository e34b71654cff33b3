/*
 * Prints and copies the IN test and decides whether its list expression can be evaluated once for
 * a whole run. That decision is made by readsNoRow when the node is constructed and then kept, so
 * asking for it later costs no tree walk. Both forms of the list, constants or an expression, are
 * handled throughout, with the expression taking precedence.
 */
#include "query/expressions/InExpression.hpp"

#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/ExpressionVisitor.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/FunctionRegistry.hpp"
#include "query/expressions/PredicateFunction.hpp"
#include "query/expressions/UnaryOpExpression.hpp"

#include <vector>

namespace graph::query::expressions {

void InExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void InExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

// Walks the tree with an explicit stack and stops at the first node that disqualifies it; the
// visiting order does not affect the answer. For $a + n, the BINARY_OP pushes both sides, and a
// variable reference n then falls to the default and gives false, while $a + 2 empties the stack
// and gives true.
bool InExpression::readsNoRow(const Expression *expression) {
    // Without a list expression the answer is false, so a list of constants is not reported by
    // this flag.
    if (expression == nullptr)
        return false;
    std::vector<const Expression *> pending{expression};
    while (!pending.empty()) {
        const Expression *next = pending.back();
        pending.pop_back();
        // A missing child reads nothing and does not disqualify the rest.
        if (next == nullptr)
            continue;
        switch (next->getType()) {
        case ExpressionType::LITERAL:
        case ExpressionType::PARAMETER:
        case ExpressionType::LIST_LITERAL:
            break;
        case ExpressionType::BINARY_OP: {
            const auto *binary = static_cast<const BinaryOpExpression *>(next);
            pending.push_back(binary->getLeft());
            pending.push_back(binary->getRight());
            break;
        }
        case ExpressionType::UNARY_OP:
            pending.push_back(static_cast<const UnaryOpExpression *>(next)->getOperand());
            break;
        case ExpressionType::FUNCTION_CALL: {
            // A function of its arguments alone: not one that reads an
            // entity, runs a predicate, aggregates or reads a clock.
            const auto *call = static_cast<const FunctionCallExpression *>(next);
            const ScalarFunction *function = FunctionRegistry::getInstance().lookup(call->getFunctionName());
            // A name absent from the scalar table is refused, since nothing is known about what it
            // reads. isVolatile covers only this call, so the arguments are pushed below and a
            // nested rand() is still found.
            if (function == nullptr || call->isVolatile() || call->isDistinct() ||
                dynamic_cast<const EntityIntrospectionFunction *>(function) != nullptr ||
                dynamic_cast<const PredicateFunction *>(function) != nullptr)
                return false;
            for (const auto &argument : call->getArguments())
                pending.push_back(argument.get());
            break;
        }
        // Refusing by default keeps a new expression type on the cautious side until it gets a
        // case of its own.
        default:
            return false;
        }
    }
    return true;
}

std::string InExpression::toString() const {
    std::string list;
    if (listExpression_) {
        list = listExpression_->toString();
    } else {
        // With constants 1 and 2 and the value x the result is "(x IN [1, 2])"; with no constants
        // the list prints as "[]".
        list = "[";
        for (size_t i = 0; i < listValues_.size(); ++i) {
            if (i > 0)
                list += ", ";
            list += valueToString(listValues_[i]);
        }
        list += "]";
    }
    // Appended piece by piece: g++ 12 takes a literal joined in front of a
    // temporary string for an overlapping copy (-Wrestrict).
    std::string text = "(";
    text += valueExpression_ ? valueExpression_->toString() : std::string("null");
    text += " IN ";
    text += list;
    text += ')';
    return text;
}

std::unique_ptr<Expression> InExpression::clone() const {
    // The constants are not passed on here, as the expression takes precedence over them. Either
    // constructor works out the flag again from the cloned list.
    if (listExpression_)
        return std::make_unique<InExpression>(cloneOrNull(valueExpression_), listExpression_->clone());
    return std::make_unique<InExpression>(cloneOrNull(valueExpression_), listValues_);
}

} // namespace graph::query::expressions
