/*
 * Sorts the whole input in memory and hands it out in batches. The first produce drains the child
 * into rows_, then performSort computes the key values and sorts order_, a list of row positions;
 * later calls only walk that list. Rows and keys stay where they are during the sort, which is why
 * before can find both by position. Small inputs are sorted on the calling thread and large ones
 * in chunks on the pool, with the same resulting order.
 */
#include "query/execution/operators/SortOperator.hpp"

#include "query/StackRoom.hpp"

#include "core/TimingStatistics.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/ValueComparison.hpp"

#include <algorithm>
#include <chrono>

namespace graph::query::execution::operators {

namespace {
constexpr uint64_t kParallelSortRows = 8192;
}

SortOperator::SortOperator(PhysicalPlan child, std::vector<SortKey> keys, storage::DataManager *dataManager)
    : child_(std::move(child)), keys_(std::move(keys)), dataManager_(dataManager) {}

SortOperator::~SortOperator() = default;

void SortOperator::open() {
    requireStackRoom();
    rows_.clear();
    keyValues_.clear();
    order_.clear();
    position_ = 0;
    sorted_ = false;
    if (child_)
        child_->open();
}

void SortOperator::close() {
    rows_.clear();
    keyValues_.clear();
    order_.clear();
    if (child_)
        child_->close();
}

std::vector<std::string> SortOperator::getOutputVariables() const { return inputOutputs(child_); }

std::vector<PhysicalOperator *> SortOperator::getChildren() const { return inputList(child_); }

std::string SortOperator::toString() const {
    std::string text = "Sort(";
    for (size_t i = 0; i < keys_.size(); ++i) {
        text += i == 0 ? "" : ", ";
        if (keys_[i].expression)
            text += keys_[i].expression->toString();
        text += keys_[i].ascending ? " ASC" : " DESC";
    }
    return text + ")";
}

// Keys lie row after row in one flat vector: with two sort keys, the second key of row 3 is at 3 *
// 2 + 1 = 7. The first key that differs decides, and DESC reverses its sign. A full tie gives
// false in both directions, as the standard sorts require, and leaves the order to their
// stability.
bool SortOperator::before(size_t a, size_t b) const {
    const size_t width = keys_.size();
    for (size_t k = 0; k < width; ++k) {
        const int c = expressions::compareForOrder(keyValues_[a * width + k], keyValues_[b * width + k]);
        if (c != 0)
            return keys_[k].ascending ? c < 0 : c > 0;
    }
    return false;
}

void SortOperator::performSort() {
    const auto start = std::chrono::steady_clock::now();
    const size_t n = rows_.size();
    const size_t width = keys_.size();
    const auto *parameters = parametersOf(executionContext);
    QueryGuard *guard = guardOf(executionContext);
    // The vector gets its full size first, so threads can write their own slots without a
    // reallocation moving them.
    keyValues_.assign(n * width, PropertyValue());
    auto computeKeys = [&](uint64_t i) {
        // One call accounts for 256 rows at a time, which keeps the guard cheap: 300 rows tick at
        // 0 and at 256, hence 512 in total.
        if (guard != nullptr && i % 256 == 0)
            guard->tickMany(256);
        for (size_t k = 0; k < width; ++k)
            keyValues_[i * width + k] =
                expressions::evaluateExpression(keys_[k].expression.get(), rows_[i], dataManager_, parameters, guard);
    };
    // The positions start in input order, and the stable sort keeps that order among equal rows.
    order_.resize(n);
    for (size_t i = 0; i < n; ++i)
        order_[i] = i;
    // Each comparison is a tick, counted per thread: the sort copies its
    // comparator, so each one holds the counter by reference.
    const auto lessTicking = [this](LocalTicks &ticks) {
        return [this, &ticks](size_t a, size_t b) {
            ticks.tick();
            return before(a, b);
        };
    };

    if (goParallel(threadPool, n, kParallelSortRows)) {
        forEachOnPool(*threadPool, n, computeKeys);
        // One contiguous chunk per thread, sorted side by side, then merged
        // pairwise in passes; stable throughout, like the sequential road.
        const uint64_t chunks = threadPool->getThreadCount();
        std::vector<size_t> bounds(chunks + 1);
        // The remainder is spread over the first chunks: 10 rows in 4 chunks give the bounds 0, 3,
        // 6, 8 and 10.
        for (uint64_t c = 0; c <= chunks; ++c)
            bounds[c] = n / chunks * c + std::min<uint64_t>(c, n % chunks);
        threadPool->parallelFor(0, chunks, [&](uint64_t c) {
            LocalTicks ticks(guard);
            std::stable_sort(order_.begin() + bounds[c], order_.begin() + bounds[c + 1], lessTicking(ticks));
        });
        // run is the number of chunks already merged into one sorted stretch, and it doubles per
        // pass. With 5 chunks, the first pass merges 0 with 1 and 2 with 3, the second joins those
        // two stretches, and the third adds chunk 4. A pass relies on the previous one being
        // complete.
        for (uint64_t run = 1; run < chunks; run *= 2) {
            const uint64_t pairs = (chunks + 2 * run - 1) / (2 * run);
            threadPool->parallelFor(0, pairs, [&](uint64_t p) {
                const uint64_t first = 2 * run * p;
                const uint64_t middle = first + run;
                // A stretch without a right neighbour is already sorted and waits for a later
                // pass.
                if (middle >= chunks)
                    return;
                const uint64_t last = std::min<uint64_t>(chunks, middle + run);
                LocalTicks ticks(guard);
                // The two stretches are adjacent and the left one holds the earlier input rows; on
                // ties inplace_merge takes from the left, so stability holds across chunks.
                std::inplace_merge(order_.begin() + bounds[first], order_.begin() + bounds[middle],
                                   order_.begin() + bounds[last], lessTicking(ticks));
            });
        }
    } else {
        for (size_t i = 0; i < n; ++i)
            computeKeys(i);
        LocalTicks ticks(guard);
        std::stable_sort(order_.begin(), order_.end(), lessTicking(ticks));
    }
    TimingStatistics::record("sort", TimingStatistics::nanosSince(start));
}

Batch SortOperator::produce() {
    requireStackRoom();
    // No row can go out before the last one has been read, since that one may sort first.
    if (!sorted_) {
        if (child_) {
            QueryGuard *guard = guardOf(executionContext);
            for (;;) {
                tick(executionContext);
                Batch input = child_->next();
                if (!input)
                    break;
                if (guard != nullptr)
                    guard->tickMany(input->size());
                for (Record &row : *input)
                    rows_.push_back(std::move(row));
            }
        }
        performSort();
        sorted_ = true;
    }
    // An empty input leaves order_ empty and ends on the first call.
    if (position_ >= order_.size())
        return std::nullopt;
    RecordBatch output;
    output.reserve(std::min(kBatchRows, order_.size() - position_));
    // Rows are moved out, so each can be given only once; another run needs open and a fresh read
    // of the child.
    while (position_ < order_.size() && output.size() < kBatchRows)
        output.push_back(std::move(rows_[order_[position_++]]));
    return output;
}

} // namespace graph::query::execution::operators
