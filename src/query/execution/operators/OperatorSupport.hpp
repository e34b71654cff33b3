#pragma once

#include <cstdint>

#include "core/ThreadPool.hpp"
#include "query/ExecutionContext.hpp"
#include "query/execution/PhysicalOperator.hpp"

namespace graph::query::execution::operators {

// Helpers shared by the operator sources; not part of any operator's interface.

// The run's parameters for expression evaluation: none when no context is
// bound or the map is empty, so evaluation skips the lookups.
inline const std::unordered_map<std::string, PropertyValue> *parametersOf(const ExecutionContext *context) {
    return context != nullptr && !context->parameters.empty() ? &context->parameters : nullptr;
}

// One limit tick; nothing without a context.
inline void tick(const ExecutionContext *context) {
    if (context != nullptr)
        context->checkLimits();
}

inline QueryGuard *guardOf(const ExecutionContext *context) { return context != nullptr ? context->guard : nullptr; }

// Whether work of size items goes to the pool: a bound pool of at least two
// threads and at least threshold items.
inline bool goParallel(const concurrent::ThreadPool *pool, uint64_t items, uint64_t threshold) {
    return pool != nullptr && pool->getThreadCount() >= 2 && items >= threshold;
}

// The single input as a children list (empty when absent).
inline std::vector<PhysicalOperator *> inputList(const PhysicalPlan &child) {
    return child ? std::vector<PhysicalOperator *>{child.get()} : std::vector<PhysicalOperator *>{};
}

inline std::vector<std::string> inputOutputs(const PhysicalPlan &child) {
    return child ? child->getOutputVariables() : std::vector<std::string>{};
}

} // namespace graph::query::execution::operators
