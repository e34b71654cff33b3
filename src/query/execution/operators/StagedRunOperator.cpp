/*
 * Splits a deep pull through a plan into shorter ones: each stage drains its child into a queue of
 * batches, and later pulls pop that queue instead of descending further.
 */
#include "query/execution/operators/StagedRunOperator.hpp"

#include "query/StackRoom.hpp"
#include "query/execution/operators/OperatorSupport.hpp"

#include <utility>

namespace graph::query::execution::operators {

StagedInputOperator::StagedInputOperator(PhysicalPlan child)
    : child_(std::move(child)), columns_(child_->getOutputVariables()) {}

void StagedInputOperator::fill() {
    batches_.clear();
    child_->open();
    while (Batch batch = child_->next()) {
        tick(executionContext);
        if (!batch->empty())
            batches_.push_back(std::move(*batch));
    }
    child_->close();
}

Batch StagedInputOperator::produce() {
    requireStackRoom();
    if (batches_.empty())
        return std::nullopt;
    Batch batch = std::move(batches_.front());
    batches_.pop_front();
    return batch;
}

StagedRunOperator::StagedRunOperator(PhysicalPlan plan, std::vector<StagedInputOperator *> stages)
    : plan_(std::move(plan)), stages_(std::move(stages)) {}

// Filling a stage opens and pulls the part of the plan below it, which ends at the next lower
// stage's queue, so that queue must be full first.
void StagedRunOperator::open() {
    for (StagedInputOperator *stage : stages_)
        stage->fill();
    plan_->open();
}

} // namespace graph::query::execution::operators
