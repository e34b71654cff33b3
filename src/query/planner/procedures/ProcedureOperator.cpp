/*
 * Delays a procedure's work until rows are first asked for, then hands them out in slices of at
 * most kBatchRows, with cursor_ marking the next row between calls.
 */
#include "query/planner/procedures/ProcedureOperator.hpp"

#include "query/StackRoom.hpp"

#include "query/execution/operators/OperatorSupport.hpp"

#include <algorithm>

namespace graph::query::execution::operators {

void ProcedureOperator::open() {
    requireStackRoom();
    ran_ = false;
    rows_ = 0;
    cursor_ = 0;
}

Batch ProcedureOperator::produce() {
    requireStackRoom();
    if (!ran_) {
        // ran_ is set only after run returns, so a run that throws does not count as done.
        rows_ = run();
        ran_ = true;
    }
    if (cursor_ >= rows_) {
        // Reached again on each further call after the end, so release must tolerate repetition.
        release();
        return std::nullopt;
    }
    const size_t end = std::min(rows_, cursor_ + kBatchRows);
    RecordBatch batch;
    batch.reserve(end - cursor_);
    for (; cursor_ < end; ++cursor_)
        batch.push_back(row(cursor_));
    return batch;
}

} // namespace graph::query::execution::operators
