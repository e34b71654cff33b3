#include "query/execution/PhysicalOperator.hpp"

#include "query/TreeWalk.hpp"

namespace graph::query::execution {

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
