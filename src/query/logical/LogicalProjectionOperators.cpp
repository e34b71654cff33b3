/*
 * Copies, rewires and describes the plan nodes that shape, group, order or cut the row stream.
 * Copying runs down the tree through cloneInput and gives the new tree its own expressions, so
 * rewriting one tree leaves the other alone. Projection and aggregation list their own columns, so
 * a request for output names stops there instead of going on to the input. Child changes go
 * through the single-slot helpers, which accept index 0 and throw std::out_of_range for anything
 * else.
 */
#include "query/logical/LogicalProjectionOperators.hpp"

#include <stdexcept>

namespace graph::query::logical {

// The input is not consulted, so variables that no item passes on end here. Equal aliases are not
// merged: the list has one name per item.
std::vector<std::string> LogicalProject::getOutputVariables() const {
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const ProjectionItem &item : items)
        names.push_back(item.alias);
    return names;
}

LogicalPlan LogicalProject::clone() const {
    std::vector<ProjectionItem> copies;
    copies.reserve(items.size());
    for (const ProjectionItem &item : items)
        copies.emplace_back(cloneExpression(item.expression), item.alias);
    // requiredVariables is not a constructor argument and has to be assigned separately, or the
    // copy would lose it.
    auto copy = std::make_unique<LogicalProject>(cloneInput(child), std::move(copies), distinct);
    copy->requiredVariables = requiredVariables;
    return copy;
}

std::string LogicalProject::toString() const {
    std::string text = distinct ? "DistinctProject(" : "Project(";
    // Distinct items a and b give "DistinctProject(a, b)"; without items the parentheses stay
    // empty.
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : ", ") + items[i].alias;
    return text + ")";
}

// The helper takes the plan by value, so on a bad index the offered input is destroyed while child
// stays as it was.
void LogicalProject::setChild(uint64_t index, LogicalPlan input) {
    setSingleSlot<std::out_of_range>(child, index, std::move(input), "LogicalProject has only one child (index 0)");
}

// Afterwards child is null and getChildren returns one null pointer until setChild fills the slot
// again.
LogicalPlan LogicalProject::detachChild(uint64_t index) {
    return detachSingleSlot<std::out_of_range>(child, index, "LogicalProject has only one child (index 0)");
}

// The columns are named by the aliases, as the rows carry them; a key without
// an alias (an optimizer-built aggregate) is named by its text.
std::vector<std::string> LogicalAggregate::getOutputVariables() const {
    std::vector<std::string> names;
    for (size_t i = 0; i < groupBy.size(); ++i) {
        // An absent key adds no column, but i still advances, so later keys keep their own
        // aliases: keys {absent, k} with aliases {x, y} give just y.
        if (!groupBy[i])
            continue;
        names.push_back(i < groupByAliases.size() ? groupByAliases[i] : groupBy[i]->toString());
    }
    for (const AggregateItem &aggregate : aggregates)
        names.push_back(aggregate.alias);
    return names;
}

// Absent keys are copied as null rather than dropped, since groupByAliases is matched to groupBy
// by position.
LogicalPlan LogicalAggregate::clone() const {
    std::vector<ExpressionPtr> keys;
    keys.reserve(groupBy.size());
    for (const ExpressionPtr &key : groupBy)
        keys.push_back(cloneExpression(key));
    std::vector<AggregateItem> copies;
    copies.reserve(aggregates.size());
    for (const AggregateItem &item : aggregates)
        copies.emplace_back(item.functionName, cloneExpression(item.argument), item.alias, item.distinct,
                            cloneExpression(item.secondArgument));
    return std::make_unique<LogicalAggregate>(cloneInput(child), std::move(keys), std::move(copies), groupByAliases);
}

void LogicalAggregate::setChild(uint64_t index, LogicalPlan input) {
    setSingleSlot<std::out_of_range>(child, index, std::move(input), "LogicalAggregate has only one child (index 0)");
}

LogicalPlan LogicalAggregate::detachChild(uint64_t index) {
    return detachSingleSlot<std::out_of_range>(child, index, "LogicalAggregate has only one child (index 0)");
}

// The order of the items is kept, because it decides which key is the most significant.
LogicalPlan LogicalSort::clone() const {
    std::vector<SortItem> copies;
    copies.reserve(sortItems.size());
    for (const SortItem &item : sortItems)
        copies.emplace_back(cloneExpression(item.expression), item.ascending);
    return std::make_unique<LogicalSort>(cloneInput(child), std::move(copies));
}

void LogicalSort::setChild(uint64_t index, LogicalPlan input) {
    setSingleSlot<std::out_of_range>(child, index, std::move(input), "LogicalSort has only one child (index 0)");
}

LogicalPlan LogicalSort::detachChild(uint64_t index) {
    return detachSingleSlot<std::out_of_range>(child, index, "LogicalSort has only one child (index 0)");
}

void LogicalLimit::setChild(uint64_t index, LogicalPlan input) {
    setSingleSlot<std::out_of_range>(child, index, std::move(input), "LogicalLimit has only one child (index 0)");
}

LogicalPlan LogicalLimit::detachChild(uint64_t index) {
    return detachSingleSlot<std::out_of_range>(child, index, "LogicalLimit has only one child (index 0)");
}

void LogicalSkip::setChild(uint64_t index, LogicalPlan input) {
    setSingleSlot<std::out_of_range>(child, index, std::move(input), "LogicalSkip has only one child (index 0)");
}

LogicalPlan LogicalSkip::detachChild(uint64_t index) {
    return detachSingleSlot<std::out_of_range>(child, index, "LogicalSkip has only one child (index 0)");
}

} // namespace graph::query::logical
