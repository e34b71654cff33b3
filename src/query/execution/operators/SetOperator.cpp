/*
 * Changes each batch of input rows in place and then passes the same rows on.
 */
#include "query/execution/operators/SetOperator.hpp"

#include "query/execution/operators/WriteSupport.hpp"

namespace graph::query::execution::operators {

SetOperator::SetOperator(std::shared_ptr<storage::DataManager> dataManager, PhysicalPlan child,
                         std::vector<logical::SetItem> items)
    : dataManager_(std::move(dataManager)), items_(std::move(items)) {
    // child_ belongs to the base class, so it cannot stand in the initializer list.
    child_ = std::move(child);
}

SetOperator::~SetOperator() = default;

void SetOperator::consume(RecordBatch rows) {
    // The whole batch is changed before any of its rows is emitted.
    for (Record &row : rows)
        applySetItems(items_, row, *dataManager_, executionContext);
    emit(std::move(rows));
}

} // namespace graph::query::execution::operators
