#pragma once

#include <string>
#include <vector>

#include "query/logical/LogicalOperator.hpp"

namespace graph::query::logical {

// EXPLAIN over the plan it lists (optimized as a plain run would be). Its one input ignores
// the index: every setChild and detachChild addresses it.
class LogicalExplain : public LogicalOperator {
public:
    explicit LogicalExplain(LogicalPlan child) : child(std::move(child)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Explain; }
    std::vector<LogicalOperator *> getChildren() const override { return presentInputs({&child}); }
    std::vector<std::string> getOutputVariables() const override { return {"operator", "details"}; }
    LogicalPlan clone() const override { return std::make_unique<LogicalExplain>(cloneInput(child)); }
    std::string toString() const override { return "Explain"; }
    void setChild(uint64_t, LogicalPlan input) override { child = std::move(input); }
    LogicalPlan detachChild(uint64_t) override { return std::move(child); }

    LogicalPlan child;
};

// PROFILE over the plan it runs and times; the same input rule as Explain.
// childRows is false for a statement that answers no rows (one ending in an
// updating clause): its rows are run and dropped, only the timing rows remain.
class LogicalProfile : public LogicalOperator {
public:
    explicit LogicalProfile(LogicalPlan child, bool childRows = true) : child(std::move(child)), childRows(childRows) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Profile; }
    std::vector<LogicalOperator *> getChildren() const override { return presentInputs({&child}); }
    std::vector<std::string> getOutputVariables() const override { return {}; }
    LogicalPlan clone() const override { return std::make_unique<LogicalProfile>(cloneInput(child), childRows); }
    std::string toString() const override { return "Profile"; }
    void setChild(uint64_t, LogicalPlan input) override { child = std::move(input); }
    LogicalPlan detachChild(uint64_t) override { return std::move(child); }

    LogicalPlan child;
    bool childRows;
};

} // namespace graph::query::logical
