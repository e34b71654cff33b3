#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ThreadPool.hpp"
#include "query/ExecutionContext.hpp"
#include "query/GraphReader.hpp"
#include "query/QueryGuard.hpp"
#include "query/execution/PatternBinding.hpp"
#include "query/execution/PhysicalOperator.hpp"
#include "query/execution/Record.hpp"
#include "query/execution/operators/RowCopyCost.hpp"
#include "values/PropertyType.hpp"

namespace graph::query::execution::operators {

// Helpers shared by the operator sources; not part of any operator's interface.

// Rows an operator hands up per batch when it makes rows of its own.
constexpr size_t kBatchRows = 1000;

// Batches at least this long are filtered or projected on the pool.
constexpr uint64_t kParallelRows = 4096;

// A pattern's direction text as a GraphReader direction: "out", "in", else both.
inline int32_t directionCode(const std::string &direction) {
    return direction == "out" ? GraphReader::OUTGOING : direction == "in" ? GraphReader::INCOMING : GraphReader::BOTH;
}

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

// Drops deleted nodes and nodes missing any of labelIds, keeping the order.
inline void keepActiveWithLabels(std::vector<Node> &nodes, const std::vector<int64_t> &labelIds) {
    std::erase_if(nodes, [&labelIds](const Node &node) {
        if (!node.active)
            return true;
        for (int64_t label : labelIds)
            if (!node.hasLabel(label))
                return true;
        return false;
    });
}

inline QueryGuard *guardOf(const ExecutionContext *context) { return context != nullptr ? context->guard : nullptr; }

// Ticks of one thread counted in a plain local and handed to the guard 1024
// at a time (one check each): for steps too small and many for an atomic add
// apiece, such as a sort's comparisons, and for pool threads, which would
// otherwise all write the guard's counter. Fewer than 1024 left over at the
// end are dropped. Used by one thread; the guard may be null.
class LocalTicks {
public:
    explicit LocalTicks(QueryGuard *guard) : guard_(guard) {}

    void tick() {
        if (++pending_ == 1024u) {
            pending_ = 0;
            if (guard_ != nullptr)
                guard_->tickMany(1024u);
        }
    }

private:
    QueryGuard *guard_;
    uint32_t pending_ = 0;
};

// Whether work of size items goes to the pool: a bound pool of at least two
// threads and at least threshold items.
inline bool goParallel(const concurrent::ThreadPool *pool, uint64_t items, uint64_t threshold) {
    return pool != nullptr && pool->getThreadCount() >= 2 && items >= threshold;
}

// Calls fn(i) for every i in [0, n) on the pool, in one contiguous chunk per
// thread; each chunk reads with the calling thread's view of the graph (its
// read-only snapshot), so expressions that read storage see what it sees, and
// charges what it builds to the calling thread's statement.
template <typename F>
void forEachOnPool(concurrent::ThreadPool &pool, uint64_t n, F &&fn) {
    const GraphReader::ThreadView view = GraphReader::currentView();
    QueryGuard *guard = QueryGuard::current();
    const uint64_t chunks = std::min<uint64_t>(pool.getThreadCount(), n);
    pool.parallelFor(0, chunks, [&](uint64_t c) {
        const GraphReader::ViewScope scope(view);
        const QueryGuard::ThreadScope charged(guard);
        const uint64_t from = n * c / chunks;
        const uint64_t to = n * (c + 1) / chunks;
        for (uint64_t i = from; i < to; ++i)
            fn(i);
    });
}

// The single input as a children list (empty when absent).
inline std::vector<PhysicalOperator *> inputList(const PhysicalPlan &child) {
    return child ? std::vector<PhysicalOperator *>{child.get()} : std::vector<PhysicalOperator *>{};
}

inline std::vector<std::string> inputOutputs(const PhysicalPlan &child) {
    return child ? child->getOutputVariables() : std::vector<std::string>{};
}

} // namespace graph::query::execution::operators
