#pragma once

#include <string>
#include <vector>

#include "query/logical/LogicalOperator.hpp"

namespace graph::query::logical {

// Every left row combined with every right row (disconnected pattern parts,
// or the rows so far with a new part, or a procedure's rows).
class LogicalJoin : public LogicalOperator {
public:
    LogicalJoin(LogicalPlan left, LogicalPlan right) : left(std::move(left)), right(std::move(right)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Join; }
    std::vector<LogicalOperator *> getChildren() const override { return {left.get(), right.get()}; }
    std::vector<std::string> getOutputVariables() const override;
    LogicalPlan clone() const override;
    std::string toString() const override { return "Join"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan left;
    LogicalPlan right;
};

// Each left row extended by the matches of the optional pattern, or kept once
// with requiredVars unbound when nothing matches. The builder makes right a
// plan over its own LogicalSingleRow leaf, matched from each left row: the
// conversion puts the left row there, so the pattern starts from the row's
// bound nodes and its WHERE sees them.
class LogicalOptionalMatch : public LogicalOperator {
public:
    LogicalOptionalMatch(LogicalPlan left, LogicalPlan right, std::vector<std::string> requiredVars)
        : left(std::move(left)), right(std::move(right)), requiredVars(std::move(requiredVars)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::OptionalMatch; }
    std::vector<LogicalOperator *> getChildren() const override { return {left.get(), right.get()}; }
    std::vector<std::string> getOutputVariables() const override;
    LogicalPlan clone() const override;
    std::string toString() const override { return "OptionalMatch"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan left;
    LogicalPlan right;
    std::vector<std::string> requiredVars;
};

// The rows of two query parts with the same columns; all keeps duplicates.
class LogicalUnion : public LogicalOperator {
public:
    LogicalUnion(LogicalPlan left, LogicalPlan right, bool all)
        : left(std::move(left)), right(std::move(right)), all(all) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Union; }
    std::vector<LogicalOperator *> getChildren() const override { return {left.get(), right.get()}; }
    std::vector<std::string> getOutputVariables() const override { return outputsOf(left); }
    LogicalPlan clone() const override;
    std::string toString() const override { return all ? "UnionAll" : "Union"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan left;
    LogicalPlan right;
    bool all;
};

} // namespace graph::query::logical
