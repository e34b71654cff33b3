/*
 * Applies REMOVE items to a batch of rows and passes the rows on. For each row, consume first
 * resolves the targets, then gathers property removals in a PropertyWriteBatch, while label
 * removals go straight to storage through removeLabel. The batch lives for one row and is flushed
 * after its last item.
 */
#include "query/execution/operators/RemoveOperator.hpp"

#include "query/QueryGuard.hpp"
#include "query/execution/StatementWrites.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/execution/operators/PropertyWriteBatch.hpp"
#include "query/execution/operators/WriteSupport.hpp"
#include "storage/data/DataManager.hpp"

namespace graph::query::execution::operators {

RemoveOperator::RemoveOperator(std::shared_ptr<storage::DataManager> dataManager, PhysicalPlan child,
                               std::vector<logical::RemoveItem> items)
    : dataManager_(std::move(dataManager)), items_(std::move(items)) {
    child_ = std::move(child);
}

RemoveOperator::~RemoveOperator() = default;

void RemoveOperator::consume(RecordBatch rows) {
    QueryGuard *guard = guardOf(executionContext);
    for (Record &row : rows) {
        // Entities reached through path elements; the row keeps its elements.
        Record elements;
        // Targets of all items are resolved before the first change to this row.
        for (const logical::RemoveItem &item : items_)
            resolveWriteTarget(row, item.variable, item.kind != logical::RemoveItem::PROPERTY, "REMOVE",
                               *dataManager_, elements);
        PropertyWriteBatch batch(*dataManager_, guard, &elements);
        for (const logical::RemoveItem &item : items_) {
            if (guard != nullptr)
                guard->tick();
            Record &target = writeTargetRow(row, elements, item.variable);
            if (item.kind == logical::RemoveItem::PROPERTY) {
                batch.remove(target, item.variable, item.name);
            } else {
                // Held property changes are stored before the label goes, because removeLabel
                // reads the stored node and writes that record back.
                batch.flush(target, item.variable);
                removeLabel(target, item);
            }
        }
        // Last check of the guard before the held removals are written.
        if (guard != nullptr)
            guard->check();
        batch.flushAll(row);
    }
    emit(std::move(rows));
}

void RemoveOperator::removeLabel(Record &row, const logical::RemoveItem &item) {
    storage::DataManager &data = *dataManager_;
    std::optional<Node> node = row.getNode(item.variable);
    if (!node)
        return;
    const int64_t label = data.getTokenId(item.name);
    // The stored record changes, not the row's copy (it holds its map in memory).
    Node stored = data.getNode(node->id);
    // A label id of 0, or a label the node does not carry, causes no write.
    if (label != 0 && stored.removeLabel(label)) {
        data.updateNode(stored);
        StatementWrites::noteNode(node->id);
    }
    // Copies back just the label fields, so the row's node keeps the property map it holds.
    node->labelIds = stored.labelIds;
    node->labelCount = stored.labelCount;
    row.setNode(item.variable, *node);
}

} // namespace graph::query::execution::operators
