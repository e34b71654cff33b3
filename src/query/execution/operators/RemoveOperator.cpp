#include "query/execution/operators/RemoveOperator.hpp"

#include "query/execution/StatementWrites.hpp"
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
    for (Record &row : rows) {
        // Entities reached through path elements; the row keeps its elements.
        Record elements;
        for (const logical::RemoveItem &item : items_)
            resolveWriteTarget(row, item.variable, item.kind != logical::RemoveItem::PROPERTY, "REMOVE",
                               *dataManager_, elements);
        for (const logical::RemoveItem &item : items_)
            removeFrom(writeTargetRow(row, elements, item.variable), item);
    }
    emit(std::move(rows));
}

void RemoveOperator::removeFrom(Record &row, const logical::RemoveItem &item) {
    storage::DataManager &data = *dataManager_;
    if (std::optional<Node> node = row.getNode(item.variable)) {
        if (item.kind == logical::RemoveItem::PROPERTY) {
            data.removeNodeProperty(node->id, item.name);
            StatementWrites::noteNode(node->id);
            node->setProperties(data.getNodeProperties(node->id));
        } else {
            const int64_t label = data.getTokenId(item.name);
            // The stored record changes, not the row's copy (it holds its map in memory).
            Node stored = data.getNode(node->id);
            if (label != 0 && stored.removeLabel(label)) {
                data.updateNode(stored);
                StatementWrites::noteNode(node->id);
            }
            node->labelIds = stored.labelIds;
            node->labelCount = stored.labelCount;
        }
        row.setNode(item.variable, *node);
    } else if (std::optional<Edge> edge = row.getEdge(item.variable)) {
        if (item.kind != logical::RemoveItem::PROPERTY)
            return;
        data.removeEdgeProperty(edge->id, item.name);
        StatementWrites::noteEdge(edge->id);
        edge->setProperties(data.getEdgeProperties(edge->id));
        row.setEdge(item.variable, *edge);
    }
}

} // namespace graph::query::execution::operators
