#pragma once

#include <memory>
#include <string>
#include <vector>

#include "query/execution/operators/WriteOperator.hpp"
#include "query/logical/LogicalUpdateOperators.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query::execution::operators {

// REMOVE: takes properties (nodes and edges) and labels (nodes) off the
// entities of every input row, in item order, and rebinds each entity as
// stored. A missing property or label changes nothing; an unbound variable
// or a label item on an edge is passed over. An entity's property removals
// are stored with one write (see PropertyWriteBatch).
class RemoveOperator : public WriteOperator {
public:
    RemoveOperator(std::shared_ptr<storage::DataManager> dataManager, PhysicalPlan child,
                   std::vector<logical::RemoveItem> items);
    ~RemoveOperator() override;

    std::string toString() const override { return "Remove(" + std::to_string(items_.size()) + " items)"; }

private:
    void consume(RecordBatch rows) override;
    void removeLabel(Record &row, const logical::RemoveItem &item);

    std::shared_ptr<storage::DataManager> dataManager_;
    std::vector<logical::RemoveItem> items_;
};

} // namespace graph::query::execution::operators
