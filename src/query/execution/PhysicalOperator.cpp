#include "query/execution/PhysicalOperator.hpp"

namespace graph::query::execution {

namespace {

template <typename Store>
void walk(PhysicalOperator *op, const Store &store) {
    if (op == nullptr)
        return;
    store(*op);
    for (PhysicalOperator *child : op->getChildren())
        walk(child, store);
}

} // namespace

void bindThreadPool(PhysicalOperator *root, concurrent::ThreadPool *pool) {
    walk(root, [pool](PhysicalOperator &op) { op.threadPool = pool; });
}

void bindExecutionContext(PhysicalOperator *root, ExecutionContext *context) {
    walk(root, [context](PhysicalOperator &op) { op.executionContext = context; });
}

} // namespace graph::query::execution
