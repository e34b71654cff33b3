#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "query/expressions/Expression.hpp"
#include "query/FlatFree.hpp"
#include "query/QueryGuard.hpp"
#include "query/StackRoom.hpp"
#include "query/logical/LogicalOperatorType.hpp"

namespace graph::query::logical {

// A node of the logical plan: a description of one step of a query that is
// built, copied, printed and rewritten but never executed. Every operator owns
// its inputs exclusively; expressions are shared with the clause records they
// came from until a clone gives them copies of their own. A tree is changed by
// one thread at a time; the const operations may run on several at once.
class LogicalOperator {
public:
    virtual ~LogicalOperator() = default;
    virtual LogicalOperatorType getType() const = 0;
    // Inputs in index order; the operator keeps ownership.
    virtual std::vector<LogicalOperator *> getChildren() const = 0;
    // The names a row carries after this operator.
    virtual std::vector<std::string> getOutputVariables() const = 0;
    // Deep copy of the whole subtree, sharing no operator or expression.
    virtual std::unique_ptr<LogicalOperator> clone() const = 0;
    // One line describing this operator alone, never its inputs.
    virtual std::string toString() const = 0;
    // Installs child as input index (destroying the previous one). A bad index
    // throws; the offered child is destroyed and the operator is unchanged.
    virtual void setChild(uint64_t index, std::unique_ptr<LogicalOperator> child) = 0;
    // Moves input index out, leaving the slot empty. A bad index throws.
    virtual std::unique_ptr<LogicalOperator> detachChild(uint64_t index) = 0;

    // Distinct for every operator made (copies made by clone included), so a
    // remembered pointer can tell its operator from a later one at the same
    // address.
    uint64_t serial() const { return serial_; }

protected:
    LogicalOperator() : serial_(nextSerial_.fetch_add(1, std::memory_order_relaxed)) {}

private:
    static inline std::atomic<uint64_t> nextSerial_{1};
    uint64_t serial_;
};

} // namespace graph::query::logical

GRAPH_FREE_FLAT(graph::query::logical::LogicalOperator)

namespace graph::query::logical {

using LogicalPlan = std::unique_ptr<LogicalOperator>;
using ExpressionPtr = std::shared_ptr<expressions::Expression>;

// Deep copy of a possibly empty input slot.
// Copies and output lists recurse down the inputs, so each level checks the
// stack left (a statement of many clauses is a plan as deep).
inline LogicalPlan cloneInput(const LogicalPlan &input) {
    requireStackRoom();
    return input ? input->clone() : nullptr;
}

// Copy of a possibly absent expression in new shared ownership.
inline ExpressionPtr cloneExpression(const ExpressionPtr &expression) {
    return expression ? ExpressionPtr(expression->clone()) : nullptr;
}

// Output variables of a possibly empty input slot.
inline std::vector<std::string> outputsOf(const LogicalPlan &input) {
    requireStackRoom();
    QueryGuard::tickCurrent();
    return input ? input->getOutputVariables() : std::vector<std::string>{};
}

// Text of a possibly absent expression ("null" when absent).
inline std::string expressionText(const ExpressionPtr &expression) {
    return expression ? expression->toString() : "null";
}

// Slot helpers shared by the operator classes: one input at index 0, or a
// fixed pair at 0 and 1. They throw the given exception type with message.
template <typename Error>
void setSingleSlot(LogicalPlan &slot, uint64_t index, LogicalPlan child, const char *message) {
    if (index != 0)
        throw Error(message);
    slot = std::move(child);
}

template <typename Error>
LogicalPlan detachSingleSlot(LogicalPlan &slot, uint64_t index, const char *message) {
    if (index != 0)
        throw Error(message);
    return std::move(slot);
}

template <typename Error>
void setPairSlot(LogicalPlan &first, LogicalPlan &second, uint64_t index, LogicalPlan child, const char *message) {
    if (index > 1)
        throw Error(message);
    (index == 0 ? first : second) = std::move(child);
}

template <typename Error>
LogicalPlan detachPairSlot(LogicalPlan &first, LogicalPlan &second, uint64_t index, const char *message) {
    if (index > 1)
        throw Error(message);
    return std::move(index == 0 ? first : second);
}

// getChildren of an operator whose input slots are listed only when present.
inline std::vector<LogicalOperator *> presentInputs(std::initializer_list<const LogicalPlan *> slots) {
    std::vector<LogicalOperator *> children;
    for (const LogicalPlan *slot : slots)
        if (*slot)
            children.push_back(slot->get());
    return children;
}

} // namespace graph::query::logical
