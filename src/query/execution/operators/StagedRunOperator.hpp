#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"

namespace graph::query::execution::operators {

// A point in a long chain of operators (a statement of many clauses, hops or
// UNION parts) where the rows below are gathered ahead, by fill(), rather
// than pulled through every operator above at once: pulling through thousands
// of operators takes a stack frame each. open() and next() never reach below
// it; they hand out what fill() gathered. Placed only on the chain a run
// opens once (never in a plan reopened per outer row) and filled by the
// StagedRunOperator above it before each run.
class StagedInputOperator : public PhysicalOperator {
public:
    explicit StagedInputOperator(PhysicalPlan child);

    // Runs the input to its end and keeps its rows for next().
    void fill();
    void open() override {}
    Batch produce() override;
    void close() override { batches_.clear(); }
    std::vector<std::string> getOutputVariables() const override { return columns_; }
    std::string toString() const override { return "StagedInput"; }
    std::vector<PhysicalOperator *> getChildren() const override { return {child_.get()}; }
    bool reusable() const override { return true; }

private:
    PhysicalPlan child_;
    std::vector<std::string> columns_;
    std::deque<RecordBatch> batches_;
};

// The top of a plan with staged inputs: open() fills them from the lowest up,
// then opens the plan, whose calls each reach down to the next stage only.
// Holds borrowed pointers to the stages, which the plan owns.
class StagedRunOperator : public PhysicalOperator {
public:
    // stages lists the plan's staged inputs from the lowest up.
    StagedRunOperator(PhysicalPlan plan, std::vector<StagedInputOperator *> stages);

    void open() override;
    Batch produce() override { return plan_->next(); }
    void close() override { plan_->close(); }
    std::vector<std::string> getOutputVariables() const override { return plan_->getOutputVariables(); }
    std::string toString() const override { return "StagedRun"; }
    std::vector<PhysicalOperator *> getChildren() const override { return {plan_.get()}; }
    bool reusable() const override { return true; }

private:
    PhysicalPlan plan_;
    std::vector<StagedInputOperator *> stages_;
};

} // namespace graph::query::execution::operators
