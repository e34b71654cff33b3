#pragma once

#include <set>
#include <string>
#include <vector>

#include "query/logical/LogicalOperator.hpp"

namespace graph::query::logical {

// One output column of a projection.
struct ProjectionItem {
    ProjectionItem(ExpressionPtr expression, std::string alias)
        : expression(std::move(expression)), alias(std::move(alias)) {}
    ExpressionPtr expression;
    std::string alias;
};

// One sort key, most significant first in a list.
struct SortItem {
    SortItem(ExpressionPtr expression, bool ascending) : expression(std::move(expression)), ascending(ascending) {}
    ExpressionPtr expression;
    bool ascending;
};

// One aggregate computation: functionName is lower case ("count", "sum",
// "avg", "min", "max", "collect", "stdev", "stdevp", "percentiledisc",
// "percentilecont"); argument is absent for count(*); secondArgument is the
// percentile of the two percentile functions.
struct AggregateItem {
    AggregateItem(std::string functionName, ExpressionPtr argument, std::string alias, bool distinct,
                  ExpressionPtr secondArgument)
        : functionName(std::move(functionName)), argument(std::move(argument)), alias(std::move(alias)),
          distinct(distinct), secondArgument(std::move(secondArgument)) {}
    std::string functionName;
    ExpressionPtr argument;
    std::string alias;
    bool distinct;
    ExpressionPtr secondArgument;
};

// RETURN and WITH columns: each row becomes the items' values under their
// aliases, in item order. requiredVariables is the optimizer's note of what
// the operators above need; it plays no part in text, outputs or conversion.
class LogicalProject : public LogicalOperator {
public:
    LogicalProject(LogicalPlan child, std::vector<ProjectionItem> items, bool distinct)
        : child(std::move(child)), items(std::move(items)), distinct(distinct) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Project; }
    std::vector<LogicalOperator *> getChildren() const override { return {child.get()}; }
    std::vector<std::string> getOutputVariables() const override;
    LogicalPlan clone() const override;
    std::string toString() const override;
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan child;
    std::vector<ProjectionItem> items;
    bool distinct;
    std::set<std::string> requiredVariables;
};

// Groups rows by groupBy (an entry may be absent) and computes aggregates
// per group. A row after it holds each key under its groupByAliases entry
// and each aggregate under its alias, in that order.
class LogicalAggregate : public LogicalOperator {
public:
    LogicalAggregate(LogicalPlan child, std::vector<ExpressionPtr> groupBy, std::vector<AggregateItem> aggregates,
                     std::vector<std::string> groupByAliases)
        : child(std::move(child)), groupBy(std::move(groupBy)), aggregates(std::move(aggregates)),
          groupByAliases(std::move(groupByAliases)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Aggregate; }
    std::vector<LogicalOperator *> getChildren() const override { return {child.get()}; }
    std::vector<std::string> getOutputVariables() const override;
    LogicalPlan clone() const override;
    std::string toString() const override { return "Aggregate"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan child;
    std::vector<ExpressionPtr> groupBy;
    std::vector<AggregateItem> aggregates;
    std::vector<std::string> groupByAliases;
};

// Orders the rows by sortItems.
class LogicalSort : public LogicalOperator {
public:
    LogicalSort(LogicalPlan child, std::vector<SortItem> sortItems)
        : child(std::move(child)), sortItems(std::move(sortItems)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Sort; }
    std::vector<LogicalOperator *> getChildren() const override { return {child.get()}; }
    std::vector<std::string> getOutputVariables() const override { return outputsOf(child); }
    LogicalPlan clone() const override;
    std::string toString() const override { return "Sort"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan child;
    std::vector<SortItem> sortItems;
};

// Passes at most count rows on.
class LogicalLimit : public LogicalOperator {
public:
    LogicalLimit(LogicalPlan child, int64_t count) : child(std::move(child)), count(count) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Limit; }
    std::vector<LogicalOperator *> getChildren() const override { return {child.get()}; }
    std::vector<std::string> getOutputVariables() const override { return outputsOf(child); }
    LogicalPlan clone() const override { return std::make_unique<LogicalLimit>(cloneInput(child), count); }
    std::string toString() const override { return "Limit(" + std::to_string(count) + ")"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan child;
    int64_t count;
};

// Drops the first count rows.
class LogicalSkip : public LogicalOperator {
public:
    LogicalSkip(LogicalPlan child, int64_t count) : child(std::move(child)), count(count) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Skip; }
    std::vector<LogicalOperator *> getChildren() const override { return {child.get()}; }
    std::vector<std::string> getOutputVariables() const override { return outputsOf(child); }
    LogicalPlan clone() const override { return std::make_unique<LogicalSkip>(cloneInput(child), count); }
    std::string toString() const override { return "Skip(" + std::to_string(count) + ")"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan child;
    int64_t count;
};

} // namespace graph::query::logical
