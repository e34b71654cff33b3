/*
 * Drains the child into consume() during open(), with emit() queueing result batches in produced_
 * that each produce() call then pops from the front until none are left.
 */
#include "query/execution/operators/WriteOperator.hpp"

#include "query/StackRoom.hpp"

#include "query/execution/operators/OperatorSupport.hpp"

namespace graph::query::execution::operators {

void WriteOperator::open() {
    requireStackRoom();
    // Batches left by an earlier open() that was not read to its end must not mix with this run's.
    produced_.clear();
    try {
        begin();
        if (child_) {
            child_->open();
            while (Batch input = child_->next()) {
                tick(executionContext);
                if (!input->empty())
                    consume(std::move(*input));
            }
        } else if (actsWithoutInput()) {
            consume(RecordBatch(1));
        }
        // Inside the try, so a throw from finish() also discards the batches consume() has already
        // queued.
        finish();
    } catch (...) {
        // Rows of a failed run never reach a parent.
        produced_.clear();
        throw;
    }
}

Batch WriteOperator::produce() {
    requireStackRoom();
    if (produced_.empty())
        return std::nullopt;
    RecordBatch rows = std::move(produced_.front());
    produced_.pop_front();
    return rows;
}

void WriteOperator::close() {
    if (child_)
        child_->close();
    produced_.clear();
}

std::vector<std::string> WriteOperator::getOutputVariables() const { return inputOutputs(child_); }

std::vector<PhysicalOperator *> WriteOperator::getChildren() const { return inputList(child_); }

void WriteOperator::emit(RecordBatch rows) {
    if (!rows.empty() && rowsRead_)
        produced_.push_back(std::move(rows));
}

} // namespace graph::query::execution::operators
