// Operator visits of ExpressionEvaluator: binary and unary operators, IN and
// IS NULL.
#include "query/expressions/Arithmetic.hpp"
#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/Coercion.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/InExpression.hpp"
#include "query/expressions/IsNullExpression.hpp"
#include "query/expressions/ListLiteralExpression.hpp"
#include "query/expressions/ListLookup.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/ParameterExpression.hpp"
#include "query/expressions/UnaryOpExpression.hpp"
#include "query/expressions/ValueComparison.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/QueryGuard.hpp"
#include "query/StackRoom.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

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

// The value of AND or OR when its left side alone decides it (false AND x,
// true OR x); nothing when the right side is needed. A guard written first
// keeps the right side from running on the rows it excludes; null decides
// nothing, and XOR always needs both sides.
std::optional<PropertyValue> decidedByLeft(BinaryOperatorType op, const PropertyValue &left) {
    if (left.isNull())
        return std::nullopt;
    if (op == BinaryOperatorType::AND && !toBoolean(left))
        return PropertyValue(false);
    if (op == BinaryOperatorType::OR && toBoolean(left))
        return PropertyValue(true);
    return std::nullopt;
}

bool isAndOr(BinaryOperatorType op) { return op == BinaryOperatorType::AND || op == BinaryOperatorType::OR; }

const BinaryOpExpression *andOr(const Expression *expression) {
    if (expression == nullptr || expression->getType() != ExpressionType::BINARY_OP)
        return nullptr;
    const auto *binary = static_cast<const BinaryOpExpression *>(expression);
    return isAndOr(binary->getOperator()) ? binary : nullptr;
}

// Long text takes long to copy: a piece is what one check of the run's
// limits may let pass.
constexpr std::size_t kTextPiece = std::size_t{1} << 20;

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

const PropertyValue *ExpressionEvaluator::held(const Expression *expression, bool locals) const {
    if (expression == nullptr)
        return nullptr;
    if (expression->getType() == ExpressionType::VARIABLE)
        return context_->heldValue(static_cast<const VariableReferenceExpression *>(expression)->getVariableName(),
                                   locals);
    if (expression->getType() == ExpressionType::PARAMETER)
        return context_->heldParameter(static_cast<const ParameterExpression *>(expression)->getParameterName());
    return nullptr;
}

const PropertyValue &ExpressionEvaluator::operand(const Expression *expression, PropertyValue &holder, bool locals) {
    if (const PropertyValue *value = held(expression, locals)) {
        entity_ = nullptr;
        return *value;
    }
    holder = evaluate(expression);
    return holder;
}

PropertyValue ExpressionEvaluator::copyText(const PropertyValue &text) const {
    if (text.asString().size() < kTextPiece)
        return text;
    return concatenateText(text.asString(), std::string());
}

PropertyValue ExpressionEvaluator::copyHeld(const PropertyValue &value) const {
    // A list or map copy shares its elements: a reference count, whatever it holds.
    return value.getType() == PropertyType::STRING ? copyText(value) : value;
}

PropertyValue ExpressionEvaluator::concatenateText(const std::string &left, const std::string &right) const {
    constexpr std::size_t kPiece = kTextPiece;
    QueryGuard *guard = context_->getGuard();
    const std::size_t total = left.size() + right.size();
    if (guard == nullptr || total < kPiece) {
        if (guard != nullptr)
            guard->chargeBytes(total);
        return PropertyValue(left + right);
    }
    // Refused before anything is built when it alone would pass the memory limit.
    guard->chargeBytes(total);
    std::string text;
    text.reserve(total);
    for (const std::string *part : {&left, &right})
        for (std::size_t at = 0; at < part->size(); at += kPiece) {
            const std::size_t piece = std::min(kPiece, part->size() - at);
            text.append(*part, at, piece);
            guard->chargeBytes(piece);
        }
    return PropertyValue(std::move(text));
}

PropertyValue ExpressionEvaluator::afterFailedLeft(BinaryOperatorType op, const Expression *right,
                                                   const std::exception_ptr &leftError) {
    PropertyValue value;
    try {
        value = evaluate(right);
    } catch (const ExpressionEvaluationException &) {
        std::rethrow_exception(leftError);
    }
    // The side that decides alone (false for AND, true for OR) decides here too.
    if (std::optional<PropertyValue> decided = decidedByLeft(op, value))
        return std::move(*decided);
    std::rethrow_exception(leftError);
}

bool ExpressionEvaluator::holds(const Expression *condition) { return toBoolean(this->condition(condition)); }

PropertyValue ExpressionEvaluator::condition(const Expression *expression) {
    const BinaryOpExpression *top = andOr(expression);
    if (top == nullptr)
        return evaluate(expression);
    requireStackRoom();
    constexpr std::size_t kShortSpine = 8;
    std::size_t length = 1;
    for (const BinaryOpExpression *below = andOr(top->getLeft()); below != nullptr && length <= kShortSpine;
         below = andOr(below->getLeft()))
        ++length;
    PropertyValue folded;
    std::exception_ptr failed;
    if (length <= kShortSpine) {
        try {
            folded = condition(top->getLeft());
        } catch (const ExpressionEvaluationException &) {
            failed = std::current_exception();
        }
        foldCondition(top->getOperator(), top->getRight(), folded, failed);
    } else {
        // A generated condition may chain thousands of terms down its left
        // side: that side is walked in a loop, the right sides recursively.
        std::vector<const BinaryOpExpression *> spine{top};
        while (const BinaryOpExpression *below = andOr(spine.back()->getLeft()))
            spine.push_back(below);
        try {
            folded = condition(spine.back()->getLeft());
        } catch (const ExpressionEvaluationException &) {
            failed = std::current_exception();
        }
        for (auto step = spine.rbegin(); step != spine.rend(); ++step)
            foldCondition((*step)->getOperator(), (*step)->getRight(), folded, failed);
    }
    if (failed)
        std::rethrow_exception(failed);
    return folded;
}

void ExpressionEvaluator::foldCondition(BinaryOperatorType op, const Expression *right, PropertyValue &folded,
                                        std::exception_ptr &failed) {
    if (!failed)
        if (std::optional<PropertyValue> decided = decidedByLeft(op, folded)) {
            folded = std::move(*decided);
            return;
        }
    PropertyValue value;
    try {
        value = condition(right);
    } catch (const ExpressionEvaluationException &) {
        // A null side of AND keeps no row whatever the other gives; else the
        // first error stands.
        if (!failed && !(op == BinaryOperatorType::AND && folded.isNull()))
            failed = std::current_exception();
        return;
    }
    if (!failed) {
        folded = evaluateLogical(op, folded, value);
        return;
    }
    if (std::optional<PropertyValue> decided = decidedByLeft(op, value)) {
        folded = std::move(*decided);
        failed = nullptr;
    } else if (op == BinaryOperatorType::AND && value.isNull()) {
        folded = PropertyValue();
        failed = nullptr;
    }
}

PropertyValue ExpressionEvaluator::applyBinary(BinaryOperatorType op, const PropertyValue &left,
                                               const PropertyValue &right) const {
    if (BinaryOpExpression::isLogicalOperator(op))
        return evaluateLogical(op, left, right);
    if (left.isNull() || right.isNull())
        return PropertyValue();
    if (op == BinaryOperatorType::ADD) {
        if (left.getType() == PropertyType::STRING && right.getType() == PropertyType::STRING)
            return concatenateText(left.asString(), right.asString());
        chargeConcatenation(left, right);
    }
    if (BinaryOpExpression::isArithmeticOperator(op))
        return evaluateArithmetic(op, left, right);
    if (BinaryOpExpression::isComparisonOperator(op))
        return evaluateComparison(op, left, right);
    throw ExpressionEvaluationException("Unknown binary operator");
}

void ExpressionEvaluator::visit(const BinaryOpExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    // A chain of terms (a + b + c ...) is a left spine as long as the chain:
    // a long one is walked down and folded back up without recursion.
    constexpr std::size_t kShortSpine = 8;
    std::size_t length = 1;
    for (const Expression *left = expression->getLeft();
         length <= kShortSpine && left != nullptr && left->getType() == ExpressionType::BINARY_OP;
         left = static_cast<const BinaryOpExpression *>(left)->getLeft())
        ++length;
    if (length <= kShortSpine) {
        // The right side may set and drop local variables (reduce, list
        // comprehensions) only when it is more than a name, a parameter or a
        // literal.
        const Expression *rightSide = expression->getRight();
        const bool plainRight = dynamic_cast<const VariableReferenceExpression *>(rightSide) != nullptr ||
                                dynamic_cast<const ParameterExpression *>(rightSide) != nullptr ||
                                dynamic_cast<const LiteralExpression *>(rightSide) != nullptr;
        const BinaryOperatorType op = expression->getOperator();
        PropertyValue leftHeld;
        const PropertyValue *leftValue = nullptr;
        if (isAndOr(op)) {
            std::exception_ptr failed;
            try {
                leftValue = &operand(expression->getLeft(), leftHeld, plainRight);
            } catch (const ExpressionEvaluationException &) {
                failed = std::current_exception();
            }
            if (failed) {
                result_ = afterFailedLeft(op, rightSide, failed);
                return;
            }
        } else {
            leftValue = &operand(expression->getLeft(), leftHeld, plainRight);
        }
        const PropertyValue &left = *leftValue;
        if (std::optional<PropertyValue> decided = decidedByLeft(op, left)) {
            result_ = std::move(*decided);
            return;
        }
        const PathElement leftEntity = elementOfEntity(entity_);
        PropertyValue rightHeld;
        const PropertyValue &right = operand(rightSide, rightHeld, true);
        const PathElement rightEntity = elementOfEntity(entity_);
        // An entity is compared by kind and id with another entity or a path
        // element; with anything else, as its id.
        if ((op == BinaryOperatorType::EQUAL || op == BinaryOperatorType::NOT_EQUAL) && (leftEntity || rightEntity)) {
            const PathElement a = leftEntity ? leftEntity : PathElement::of(left);
            const PathElement b = rightEntity ? rightEntity : PathElement::of(right);
            if (a && b) {
                result_ = (a == b) == (op == BinaryOperatorType::EQUAL);
                return;
            }
        }
        result_ = applyBinary(op, left, right);
        return;
    }
    std::vector<const BinaryOpExpression *> spine{expression};
    while (spine.back()->getLeft() != nullptr && spine.back()->getLeft()->getType() == ExpressionType::BINARY_OP)
        spine.push_back(static_cast<const BinaryOpExpression *>(spine.back()->getLeft()));
    PropertyValue folded;
    // The error of the terms folded so far: it stands for every operator
    // above them until an AND or OR decides without them.
    std::exception_ptr failed;
    try {
        folded = evaluate(spine.back()->getLeft());
    } catch (const ExpressionEvaluationException &) {
        failed = std::current_exception();
    }
    for (auto step = spine.rbegin(); step != spine.rend(); ++step) {
        const BinaryOperatorType op = (*step)->getOperator();
        if (failed && !isAndOr(op))
            continue;
        try {
            if (failed) {
                folded = afterFailedLeft(op, (*step)->getRight(), failed);
                failed = nullptr;
                continue;
            }
            if (std::optional<PropertyValue> decided = decidedByLeft(op, folded)) {
                folded = std::move(*decided);
                continue;
            }
            PropertyValue rightHeld;
            const PropertyValue &right = operand((*step)->getRight(), rightHeld, true);
            folded = applyBinary(op, folded, right);
        } catch (const ExpressionEvaluationException &) {
            failed = std::current_exception();
        }
    }
    if (failed)
        std::rethrow_exception(failed);
    result_ = std::move(folded);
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

PropertyValue ExpressionEvaluator::inList(const PropertyValue &value, const PathElement &entity,
                                          const PropertyValue &list, const void *tableKey) {
    if (list.isNull())
        return PropertyValue();
    if (list.getType() != PropertyType::LIST)
        throw ExpressionEvaluationException("IN requires a list value on the right-hand side");
    return inElements(value, entity, list.asList(), tableKey);
}

bool ExpressionEvaluator::inElements(const PropertyValue &value, const PathElement &entity,
                                     const PropertyList &elements, const void *tableKey) {
    QueryGuard *guard = context_->getGuard();
    if (tableKey != nullptr && guard != nullptr && elements.size() >= ListLookup::kShortList) {
        const ListLookupCache::Entry &entry = guard->listLookups().get(tableKey, [&] {
            return ListLookupCache::Entry{std::nullopt, ListLookup::build(elements, guard)};
        });
        if (entry.lookup) {
            guard->tick();
            return entry.lookup->contains(elements, value, entity);
        }
    }
    if (guard != nullptr)
        guard->tickMany(elements.size());
    return listContains(elements, value, entity);
}

void ExpressionEvaluator::visit(const InExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    const Expression *listExpression = expression->getListExpression();
    // The value is read in place unless evaluating the list may change the
    // local variables.
    const bool plainList = listExpression == nullptr || listExpression->getType() == ExpressionType::PARAMETER ||
                           listExpression->getType() == ExpressionType::VARIABLE ||
                           listExpression->getType() == ExpressionType::LIST_LITERAL ||
                           listExpression->getType() == ExpressionType::LITERAL;
    PropertyValue valueHeld;
    const PropertyValue &value = operand(expression->getValueExpression(), valueHeld, plainList);
    const PathElement entity = elementOfEntity(entity_);
    if (listExpression == nullptr) {
        const PropertyList &constants = expression->getListValues();
        result_ = inElements(value, entity, constants, &constants);
        return;
    }
    // A list that stays the same for the run is looked up through a table
    // built once: a parameter, a literal, or an expression that reads no row
    // (evaluated once, at its first use).
    if (listExpression->getType() == ExpressionType::PARAMETER) {
        PropertyValue listHeld;
        const PropertyValue &list = operand(listExpression, listHeld, false);
        result_ = inList(value, entity, list, &list == &listHeld ? nullptr : &list);
        return;
    }
    if (listExpression->getType() == ExpressionType::LIST_LITERAL) {
        const PropertyValue &list = static_cast<const ListLiteralExpression *>(listExpression)->getListValue();
        result_ = inList(value, entity, list, &list);
        return;
    }
    if (expression->listReadsNoRow()) {
        if (QueryGuard *guard = context_->getGuard()) {
            const ListLookupCache::Entry &entry = guard->listLookups().get(expression, [&] {
                ListLookupCache::Entry made{evaluate(listExpression), nullptr};
                if (made.value->getType() == PropertyType::LIST &&
                    made.value->asList().size() >= ListLookup::kShortList)
                    made.lookup = ListLookup::build(made.value->asList(), guard);
                return made;
            });
            if (entry.lookup) {
                guard->tick();
                result_ = entry.lookup->contains(entry.value->asList(), value, entity);
                return;
            }
            result_ = inList(value, entity, *entry.value, nullptr);
            return;
        }
    }
    PropertyValue listHeld;
    const PropertyValue &list = operand(listExpression, listHeld, true);
    // A list that rows share (collected once, then carried by every row) is
    // looked up through a table over its elements.
    if (QueryGuard *guard = context_->getGuard(); guard != nullptr && list.getType() == PropertyType::LIST &&
                                                  list.asList().size() >= ListLookup::kShortList) {
        if (const ListLookup *lookup = guard->listLookups().rowList(expression, list, guard)) {
            guard->tick();
            result_ = lookup->contains(list.asList(), value, entity);
            return;
        }
    }
    result_ = inList(value, entity, list, nullptr);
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
