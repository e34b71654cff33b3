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

// SET: applies the items to every input row in order (see applySetItems);
// one output row per input row, binding the entities as changed.
class SetOperator : public WriteOperator {
public:
    SetOperator(std::shared_ptr<storage::DataManager> dataManager, PhysicalPlan child,
                std::vector<logical::SetItem> items);
    ~SetOperator() override;

    std::string toString() const override { return "Set(" + std::to_string(items_.size()) + " items)"; }

private:
    void consume(RecordBatch rows) override;

    std::shared_ptr<storage::DataManager> dataManager_;
    std::vector<logical::SetItem> items_;
};

} // namespace graph::query::execution::operators
