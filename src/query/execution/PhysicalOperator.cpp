#include "query/execution/PhysicalOperator.hpp"

#include <vector>

namespace graph::query::execution {

namespace {

// Iterative: a statement of many clauses is a tree as deep.
template <typename Store>
void walk(PhysicalOperator *root, const Store &store) {
    std::vector<PhysicalOperator *> pending;
    if (root != nullptr)
        pending.push_back(root);
    while (!pending.empty()) {
        PhysicalOperator *op = pending.back();
        pending.pop_back();
        store(*op);
        for (PhysicalOperator *child : op->getChildren())
            pending.push_back(child);
    }
}

} // namespace

void bindThreadPool(PhysicalOperator *root, concurrent::ThreadPool *pool) {
    walk(root, [pool](PhysicalOperator &op) { op.threadPool = pool; });
}

void bindExecutionContext(PhysicalOperator *root, ExecutionContext *context) {
    walk(root, [context](PhysicalOperator &op) { op.executionContext = context; });
}

} // namespace graph::query::execution
