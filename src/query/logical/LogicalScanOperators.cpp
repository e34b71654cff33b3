/*
 * Copies, rewires and describes the nodes that start a plan branch, the filter and the list
 * unwinding. The two leaves throw std::logic_error for every child index, while the filter and the
 * unwind have one slot and throw std::out_of_range for an index other than 0. Copies rebuild a
 * node through its constructor and then assign what the constructor does not take, so a field
 * added later must be copied here too.
 */
#include "query/logical/LogicalScanOperators.hpp"

#include <atomic>
#include <stdexcept>

namespace graph::query::logical {

LogicalPlan LogicalNodeScan::clone() const {
    auto copy = std::make_unique<LogicalNodeScan>(variable, labels, propertyFilters);
    // Ranges hold plain values and no expressions, so copying the vector is enough; the members
    // below that carry expressions are cloned entry by entry.
    copy->rangePredicates = rangePredicates;
    for (const auto &[key, value] : parameterFilters)
        copy->parameterFilters.emplace_back(key, cloneExpression(value));
    for (const ConstantKeyBound &bound : constantBounds)
        copy->constantBounds.push_back(ConstantKeyBound{bound.key, bound.kind, cloneExpression(bound.value)});
    if (compositeLookup) {
        // The expressions start empty and are refilled with clones. Null entries are kept, so each
        // position still belongs to the key at the same index.
        copy->compositeLookup = CompositeLookup{compositeLookup->keys, compositeLookup->values, {}};
        for (const ExpressionPtr &expression : compositeLookup->expressions)
            copy->compositeLookup->expressions.push_back(cloneExpression(expression));
    }
    copy->accessPath = accessPath;
    copy->propertyMapExpression = cloneExpression(propertyMapExpression);
    return copy;
}

// Variable n with labels A and B gives "NodeScan(n:A:B)".
std::string LogicalNodeScan::toString() const {
    std::string text = "NodeScan(" + variable;
    for (const std::string &label : labels)
        text += ":" + label;
    return text + ")";
}

void LogicalNodeScan::setCompositeLookup(std::vector<std::string> keys, std::vector<PropertyValue> values,
                                         std::vector<ExpressionPtr> expressions) {
    compositeLookup = CompositeLookup{std::move(keys), std::move(values), std::move(expressions)};
}

void LogicalNodeScan::setChild(uint64_t, LogicalPlan) {
    throw std::logic_error("LogicalNodeScan is a leaf node and does not accept children");
}

LogicalPlan LogicalNodeScan::detachChild(uint64_t) {
    throw std::logic_error("LogicalNodeScan is a leaf node and has no children to detach");
}

LogicalPlan LogicalFilter::clone() const {
    auto copy = std::make_unique<LogicalFilter>(cloneInput(child), cloneExpression(predicate), keepsFailing);
    copy->copyTag = copyTag;
    for (const auto &[tag, conjunct] : sentCopies)
        copy->sentCopies.emplace_back(tag, cloneExpression(conjunct));
    return copy;
}

// Counting starts at 1 because 0 means no tag. Relaxed order is enough: the atomic increment alone
// makes the numbers distinct across threads.
uint64_t LogicalFilter::newCopyTag() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

void LogicalFilter::setChild(uint64_t index, LogicalPlan input) {
    setSingleSlot<std::out_of_range>(child, index, std::move(input), "LogicalFilter has only one child (index 0)");
}

LogicalPlan LogicalFilter::detachChild(uint64_t index) {
    return detachSingleSlot<std::out_of_range>(child, index, "LogicalFilter has only one child (index 0)");
}

// The new variable comes last, after the input's names, and is added even if the input already has
// that name.
std::vector<std::string> LogicalUnwind::getOutputVariables() const {
    std::vector<std::string> names = outputsOf(child);
    names.push_back(variable);
    return names;
}

LogicalPlan LogicalUnwind::clone() const {
    // The test is on listExpression, since an empty literalList is also a valid constant list and
    // could not tell the two forms apart.
    if (listExpression)
        return std::make_unique<LogicalUnwind>(cloneInput(child), variable, cloneExpression(listExpression));
    return std::make_unique<LogicalUnwind>(cloneInput(child), variable, literalList);
}

void LogicalUnwind::setChild(uint64_t index, LogicalPlan input) {
    setSingleSlot<std::out_of_range>(child, index, std::move(input), "LogicalUnwind has only one child (index 0)");
}

LogicalPlan LogicalUnwind::detachChild(uint64_t index) {
    return detachSingleSlot<std::out_of_range>(child, index, "LogicalUnwind has only one child (index 0)");
}

void LogicalSingleRow::setChild(uint64_t, LogicalPlan) {
    throw std::logic_error("LogicalSingleRow is a leaf node and does not accept children");
}

LogicalPlan LogicalSingleRow::detachChild(uint64_t) {
    throw std::logic_error("LogicalSingleRow is a leaf node and has no children to detach");
}

} // namespace graph::query::logical
