/*
 * Implements cloning and child replacement for the operators that set, delete and remove graph
 * data. Each keeps its work list beside a single input plan, and a clone copies both, descending
 * through cloneInput. The slot helpers are given std::logic_error here, whereas the traversal
 * operators use its subclass std::out_of_range, so a handler for std::logic_error catches both.
 */
#include "query/logical/LogicalUpdateOperators.hpp"

#include <stdexcept>

namespace graph::query::logical {

// Items are rebuilt one by one because each value expression has to go through cloneExpression;
// kind, variable and key are plain copies.
LogicalPlan LogicalSet::clone() const {
    std::vector<SetItem> copies;
    copies.reserve(items.size());
    for (const SetItem &item : items)
        copies.emplace_back(item.kind, item.variable, item.propertyKey, cloneExpression(item.value));
    return std::make_unique<LogicalSet>(std::move(copies), cloneInput(input));
}

void LogicalSet::setChild(uint64_t index, LogicalPlan child) {
    setSingleSlot<std::logic_error>(input, index, std::move(child), "Invalid child index");
}

LogicalPlan LogicalSet::detachChild(uint64_t index) {
    return detachSingleSlot<std::logic_error>(input, index, "Invalid child index");
}

LogicalPlan LogicalDelete::clone() const {
    std::vector<ExpressionPtr> copies;
    copies.reserve(targets.size());
    for (const ExpressionPtr &target : targets)
        copies.push_back(cloneExpression(target));
    return std::make_unique<LogicalDelete>(variables, std::move(copies), detach, cloneInput(input));
}

void LogicalDelete::setChild(uint64_t index, LogicalPlan child) {
    setSingleSlot<std::logic_error>(input, index, std::move(child), "Invalid child index");
}

LogicalPlan LogicalDelete::detachChild(uint64_t index) {
    return detachSingleSlot<std::logic_error>(input, index, "Invalid child index");
}

// A RemoveItem holds only an integer and strings, so copying the vector already gives the clone
// independent items.
LogicalPlan LogicalRemove::clone() const { return std::make_unique<LogicalRemove>(items, cloneInput(input)); }

void LogicalRemove::setChild(uint64_t index, LogicalPlan child) {
    setSingleSlot<std::logic_error>(input, index, std::move(child), "Invalid child index");
}

LogicalPlan LogicalRemove::detachChild(uint64_t index) {
    return detachSingleSlot<std::logic_error>(input, index, "Invalid child index");
}

} // namespace graph::query::logical
