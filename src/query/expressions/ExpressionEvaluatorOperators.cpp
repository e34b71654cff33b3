// Operator visits of ExpressionEvaluator: binary and unary operators, IN and
// IS NULL.
#include "query/expressions/Arithmetic.hpp"
#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/Coercion.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/InExpression.hpp"
#include "query/expressions/IsNullExpression.hpp"
#include "query/expressions/UnaryOpExpression.hpp"
#include "query/expressions/ValueComparison.hpp"
#include "query/QueryGuard.hpp"

namespace graph::query::expressions {

namespace {

// Three-valued AND / OR / XOR on operands converted by toBoolean.
PropertyValue evaluateLogical(BinaryOperatorType op, const PropertyValue &left, const PropertyValue &right) {
    const bool leftNull = left.isNull();
    const bool rightNull = right.isNull();
    const bool a = !leftNull && toBoolean(left);
    const bool b = !rightNull && toBoolean(right);
    switch (op) {
    case BinaryOperatorType::AND:
        if ((!leftNull && !a) || (!rightNull && !b))
            return false;
        return (leftNull || rightNull) ? PropertyValue() : PropertyValue(true);
    case BinaryOperatorType::OR:
        if ((!leftNull && a) || (!rightNull && b))
            return true;
        return (leftNull || rightNull) ? PropertyValue() : PropertyValue(false);
    default: // XOR
        if (leftNull || rightNull)
            return PropertyValue();
        return a != b;
    }
}

bool containsValue(const PropertyList &list, const PropertyValue &value) {
    for (const PropertyValue &element : list)
        if (valuesEqual(element, value))
            return true;
    return false;
}

} // namespace

// Text built by + counts toward the run's limits by its length, before it is
// made: a loop of few steps that doubles a string must still meet them.
void ExpressionEvaluator::chargeConcatenation(const PropertyValue &left, const PropertyValue &right) const {
    QueryGuard *guard = context_->getGuard();
    if (guard == nullptr)
        return;
    const auto textSize = [](const PropertyValue &value) -> uint64_t {
        return value.getType() == PropertyType::STRING ? value.asString().size() : 0;
    };
    const uint64_t bytes = textSize(left) + textSize(right);
    if (bytes != 0)
        guard->chargeBytes(bytes);
}

void ExpressionEvaluator::visit(const BinaryOpExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    // Both sides are always evaluated: AND and OR do not short-circuit, so an
    // error on the right is raised even when the left decides.
    const PropertyValue left = evaluate(expression->getLeft());
    const PropertyValue right = evaluate(expression->getRight());
    const BinaryOperatorType op = expression->getOperator();
    if (BinaryOpExpression::isLogicalOperator(op)) {
        result_ = evaluateLogical(op, left, right);
        return;
    }
    if (left.isNull() || right.isNull()) {
        result_ = PropertyValue();
        return;
    }
    if (op == BinaryOperatorType::ADD)
        chargeConcatenation(left, right);
    if (BinaryOpExpression::isArithmeticOperator(op))
        result_ = evaluateArithmetic(op, left, right);
    else if (BinaryOpExpression::isComparisonOperator(op))
        result_ = evaluateComparison(op, left, right);
    else
        throw ExpressionEvaluationException("Unknown binary operator");
}

void ExpressionEvaluator::visit(const UnaryOpExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    const PropertyValue operand = evaluate(expression->getOperand());
    if (operand.isNull()) {
        result_ = PropertyValue();
        return;
    }
    if (expression->getOperator() == UnaryOperatorType::MINUS) {
        if (operand.getType() == PropertyType::INTEGER)
            result_ = checkedNegate(operand.asInteger());
        else
            result_ = -toDouble(operand);
        return;
    }
    if (expression->getOperator() != UnaryOperatorType::NOT)
        throw ExpressionEvaluationException("Unknown unary operator");
    result_ = !toBoolean(operand);
}

void ExpressionEvaluator::visit(const InExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    const PropertyValue value = evaluate(expression->getValueExpression());
    if (expression->getListExpression() == nullptr) {
        result_ = containsValue(expression->getListValues(), value);
        return;
    }
    const PropertyValue list = evaluate(expression->getListExpression());
    if (list.isNull()) {
        result_ = PropertyValue();
        return;
    }
    if (list.getType() != PropertyType::LIST)
        throw ExpressionEvaluationException("IN requires a list value on the right-hand side");
    result_ = containsValue(list.asList(), value);
}

void ExpressionEvaluator::visit(const IsNullExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    const bool isNull = evaluate(expression->getOperand()).isNull();
    result_ = expression->isNot() ? !isNull : isNull;
}

} // namespace graph::query::expressions
