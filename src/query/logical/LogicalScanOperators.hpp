#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "query/logical/LogicalOperator.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::logical {

// One property's range on a scan; a null bound leaves that side open.
struct RangePredicate {
    std::string key;
    PropertyValue lowerBound;
    PropertyValue upperBound;
    bool lowerInclusive = true;
    bool upperInclusive = true;
};

// The keys and values (same length, pairwise) of a chosen composite index.
// expressions is empty, or as long as keys: where an entry is set (a query
// parameter) the value is known only when the scan opens and values holds
// null in its place.
struct CompositeLookup {
    std::vector<std::string> keys;
    std::vector<PropertyValue> values;
    std::vector<ExpressionPtr> expressions;
};

// A filter above the scan compares key with value, an expression that is the
// same for every row but known only when the scan opens (date('2020-01-01'),
// $p + 1). A lead for the access path only: that filter stays and decides
// each row, so the scan may look the value up in an index or ignore it.
struct ConstantKeyBound {
    enum Kind { Equal, Less, LessEqual, Greater, GreaterEqual };
    std::string key;
    Kind kind = Equal; // with the key on the left: key < value is Less
    ExpressionPtr value;
};

using PropertyFilters = std::vector<std::pair<std::string, PropertyValue>>;
// (property, value expression) pairs whose value is known only when the scan
// opens: a query parameter.
using ExpressionFilters = std::vector<std::pair<std::string, ExpressionPtr>>;

// The nodes of one node pattern bound to variable. The builder fills the
// pattern's own filters; the optimizer adds filters, ranges and the access
// path (0 all nodes, 1 label index, 2 property equality, 3 property range,
// 4 composite index). None of these appear in the text. parameterFilters
// are equalities on parameters (v.p = $x), resolved when the scan opens.
class LogicalNodeScan : public LogicalOperator {
public:
    LogicalNodeScan(std::string variable, std::vector<std::string> labels, PropertyFilters propertyFilters)
        : variable(std::move(variable)), labels(std::move(labels)), propertyFilters(std::move(propertyFilters)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::NodeScan; }
    std::vector<LogicalOperator *> getChildren() const override { return {}; }
    std::vector<std::string> getOutputVariables() const override { return {variable}; }
    LogicalPlan clone() const override;
    std::string toString() const override;
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;
    // Creates or replaces compositeLookup.
    void setCompositeLookup(std::vector<std::string> keys, std::vector<PropertyValue> values,
                            std::vector<ExpressionPtr> expressions = {});

    std::string variable;
    std::vector<std::string> labels;
    PropertyFilters propertyFilters;
    std::vector<RangePredicate> rangePredicates;
    ExpressionFilters parameterFilters;
    // Set by the index selection afresh each time it runs; not part of the
    // scan's own test.
    std::vector<ConstantKeyBound> constantBounds;
    std::optional<CompositeLookup> compositeLookup;
    uint32_t accessPath = 0;
    // A properties map given as a whole ($props): every entry of the map it
    // yields per row must equal the node's property. Absent for map literals.
    ExpressionPtr propertyMapExpression;
};

// Keeps the rows for which predicate holds. An early filter (keepsFailing)
// is a copy of a condition that may fail, tested below where it was written:
// it drops the rows the condition excludes and keeps those it raises an
// evaluation error on, which the written test above raises for or drops.
class LogicalFilter : public LogicalOperator {
public:
    LogicalFilter(LogicalPlan child, ExpressionPtr predicate, bool keepsFailing = false)
        : child(std::move(child)), predicate(std::move(predicate)), keepsFailing(keepsFailing) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Filter; }
    std::vector<LogicalOperator *> getChildren() const override { return {child.get()}; }
    std::vector<std::string> getOutputVariables() const override { return outputsOf(child); }
    LogicalPlan clone() const override;
    std::string toString() const override {
        return "Filter(" + expressionText(predicate) + (keepsFailing ? ", early" : "") + ")";
    }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan child;
    ExpressionPtr predicate;
    bool keepsFailing = false;
    // On an early copy: the tag naming it to the filter that sent it (0 for
    // none). On the filter where the condition was written: the conjuncts
    // that sent copies, each with its copy's tag. Clones keep both, so a
    // cloned plan's copies answer to its own written filter.
    uint64_t copyTag = 0;
    std::vector<std::pair<uint64_t, ExpressionPtr>> sentCopies;
    // A tag no other copy made in this process has.
    static uint64_t newCopyTag();
};

// One row per list element, bound to variable. Holds either literalList (a
// constant list) or listExpression (evaluated per row), never both.
class LogicalUnwind : public LogicalOperator {
public:
    LogicalUnwind(LogicalPlan child, std::string variable, ExpressionPtr listExpression)
        : child(std::move(child)), variable(std::move(variable)), listExpression(std::move(listExpression)) {}
    LogicalUnwind(LogicalPlan child, std::string variable, std::vector<PropertyValue> literalList)
        : child(std::move(child)), variable(std::move(variable)), literalList(std::move(literalList)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Unwind; }
    std::vector<LogicalOperator *> getChildren() const override { return {child.get()}; }
    std::vector<std::string> getOutputVariables() const override;
    LogicalPlan clone() const override;
    std::string toString() const override { return "Unwind(" + variable + ")"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan child;
    std::string variable;
    std::vector<PropertyValue> literalList;
    ExpressionPtr listExpression;
};

// Exactly one row without bindings: the start of a query part without a
// pattern, and the leaf that nested plans are built over (the conversion puts
// the row injector in its place).
class LogicalSingleRow : public LogicalOperator {
public:
    LogicalSingleRow() = default;
    LogicalOperatorType getType() const override { return LogicalOperatorType::SingleRow; }
    std::vector<LogicalOperator *> getChildren() const override { return {}; }
    std::vector<std::string> getOutputVariables() const override { return {}; }
    LogicalPlan clone() const override { return std::make_unique<LogicalSingleRow>(); }
    std::string toString() const override { return "SingleRow"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;
};

} // namespace graph::query::logical
