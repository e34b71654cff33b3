/*
 * Wraps each operator's produce so that its rows are counted against the run's guard, and binds
 * the thread pool and the execution context across a whole tree.
 */
#include "query/execution/PhysicalOperator.hpp"

#include "query/ExecutionContext.hpp"
#include "query/TreeWalk.hpp"

namespace graph::query::execution {

Batch PhysicalOperator::next() {
    Batch batch = produce();
    // An absent or empty batch has no rows to tick.
    if (batch && !batch->empty() && executionContext != nullptr && executionContext->guard != nullptr)
        executionContext->guard->tickMany(batch->size());
    return batch;
}

void bindThreadPool(PhysicalOperator *root, concurrent::ThreadPool *pool) {
    visitTree(root, [pool](PhysicalOperator &op) {
        op.threadPool = pool;
        return true;
    });
}

void bindExecutionContext(PhysicalOperator *root, ExecutionContext *context) {
    visitTree(root, [context](PhysicalOperator &op) {
        op.executionContext = context;
        return true;
    });
}

} // namespace graph::query::execution
