/*
 * Pulls batches from the child, drops the rows that fail and hands on the rest in their order. A
 * row is tested by an expression or, for a filter built without one, by the fixed predicate. Two
 * filters can work as a pair through a shared EarlyCopyRecord: the early one keeps a row it could
 * not evaluate and marks the run there, and the later one reads the mark to decide how much it
 * must test itself. The child has to be pulled before the mark is read, since that pull is what
 * runs the early filter.
 */
#include "query/execution/operators/FilterOperator.hpp"

#include "query/StackRoom.hpp"

#include "core/TimingStatistics.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/ExpressionExceptions.hpp"

#include <algorithm>
#include <chrono>

namespace graph::query::execution::operators {

FilterOperator::FilterOperator(PhysicalPlan child, std::shared_ptr<expressions::Expression> expression,
                               storage::DataManager *dataManager, std::string description, bool keepsFailing)
    : child_(std::move(child)), expression_(std::move(expression)), dataManager_(dataManager),
      description_(std::move(description)), keepsFailing_(keepsFailing) {}

FilterOperator::FilterOperator(PhysicalPlan child, RowPredicate predicate, std::string description)
    : child_(std::move(child)), predicate_(std::move(predicate)), description_(std::move(description)) {}

FilterOperator::~FilterOperator() = default;

void FilterOperator::open() {
    requireStackRoom();
    if (child_)
        child_->open();
}

void FilterOperator::close() {
    if (child_)
        child_->close();
}

std::vector<std::string> FilterOperator::getOutputVariables() const { return inputOutputs(child_); }

std::vector<PhysicalOperator *> FilterOperator::getChildren() const { return inputList(child_); }

// Tests the full expression, whatever the copies found; the shortened condition is chosen only in
// produce.
bool FilterOperator::evaluate(const Record &row) const { return evaluate(row, expression_.get()); }

bool FilterOperator::evaluate(const Record &row, const expressions::Expression *condition) const {
    if (expression_ && keepsFailing_) {
        try {
            return expressions::evaluateCondition(condition, row, dataManager_, parametersOf(executionContext),
                                                  guardOf(executionContext));
        } catch (const expressions::ExpressionEvaluationException &) {
            // Pool workers may get here at the same time, but within a run they store the same
            // context, so their order does not matter. The mark is not cleared later in the run,
            // so the later filter goes on testing its full condition from then on.
            if (failures_)
                failures_->raisedIn.store(executionContext, std::memory_order_release);
            return true;
        }
    }
    if (expression_) {
        // Every conjunct left to test was skipped: the copies found it true.
        if (condition == nullptr)
            return true;
        return expressions::evaluateCondition(condition, row, dataManager_, parametersOf(executionContext),
                                              guardOf(executionContext));
    }
    return predicate_(row, executionContext);
}

void FilterOperator::skipWhileCopiesHold(std::shared_ptr<expressions::Expression> rest,
                                         std::vector<std::shared_ptr<EarlyCopyRecord>> copies) {
    rest_ = std::move(rest);
    copies_ = std::move(copies);
}

bool FilterOperator::copiesHeld() const {
    // Unbound, no run can be told from another.
    if (copies_.empty() || executionContext == nullptr)
        return false;
    // Marks are compared by context address, so one left by a run with another context does not
    // count. One marked copy is enough to bring the full test back.
    return std::none_of(copies_.begin(), copies_.end(), [this](const std::shared_ptr<EarlyCopyRecord> &copy) {
        return copy->raisedIn.load(std::memory_order_acquire) == executionContext;
    });
}

Batch FilterOperator::produce() {
    requireStackRoom();
    if (!child_)
        return std::nullopt;
    for (;;) {
        tick(executionContext);
        Batch input = child_->next();
        if (!input)
            return std::nullopt;
        const auto start = std::chrono::steady_clock::now();
        RecordBatch &rows = *input;
        const uint64_t n = rows.size();
        // The copies below have tested this whole batch already.
        const bool skipping = copiesHeld();
        // With nothing left to test the batch passes untouched, but an empty one is still
        // swallowed, as callers are never given an empty batch.
        if (skipping && !rest_) {
            if (!rows.empty())
                return input;
            continue;
        }
        // For a AND b AND c with a copy testing a, rest_ is b AND c. In a predicate filter both
        // choices of condition are unused and evaluate goes to predicate_.
        const expressions::Expression *condition = skipping ? rest_.get() : expression_.get();
        RecordBatch output;
        output.reserve(n);
        if (goParallel(threadPool, n, kParallelRows)) {
            // One byte per row lets workers write neighbouring flags without a data race, which
            // the packed bits of vector<bool> would not. Rows are moved only after all tests are
            // done, in index order: flags 1, 0, 1 give rows 0 and 2.
            std::vector<uint8_t> keep(n, 0);
            forEachOnPool(*threadPool, n, [&](uint64_t i) { keep[i] = evaluate(rows[i], condition) ? 1 : 0; });
            for (uint64_t i = 0; i < n; ++i)
                if (keep[i])
                    output.push_back(std::move(rows[i]));
        } else {
            for (Record &row : rows)
                if (evaluate(row, condition))
                    output.push_back(std::move(row));
        }
        // The clock started after the child's batch arrived, so this counts the testing and moving
        // of rows, not the work below.
        TimingStatistics::record("filter", static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                     std::chrono::steady_clock::now() - start)
                                                                     .count()));
        if (!output.empty())
            return output;
    }
}

} // namespace graph::query::execution::operators
