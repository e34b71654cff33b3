/*
 * Yields a copy of the held row as a one-row batch, then reports the end until reopened.
 */
#include "query/execution/operators/RecordInjectorOperator.hpp"

#include "query/StackRoom.hpp"

namespace graph::query::execution::operators {

Batch RecordInjectorOperator::produce() {
    requireStackRoom();
    if (done_)
        return std::nullopt;
    done_ = true;
    return RecordBatch{record_};
}

} // namespace graph::query::execution::operators
