#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/execution/operators/WriteOperator.hpp"
#include "query/execution/operators/WriteSupport.hpp"
#include "query/logical/LogicalUpdateOperators.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query::execution::operators {

// MERGE of a relationship between the two nodes each input row binds under
// sourceVariable and targetVariable, once per row: every active edge between
// them of the type, direction ("out", "in", else either) and key (computed
// per row) is a match, gives one output row bound under edgeVariable (when
// named) and gets the ON MATCH items; without a match one edge is created
// (from target to source under "in") and gets the ON CREATE items. Fails with
// "MERGE edge requires source (a) and target (b) nodes to be resolved" when
// an end is not bound to a node, and for a null key value.
class MergeEdgeOperator : public WriteOperator {
public:
    MergeEdgeOperator(std::shared_ptr<storage::DataManager> dataManager, std::string sourceVariable,
                      std::string edgeVariable, std::string targetVariable, std::string edgeType, PatternProperties key,
                      std::string direction, std::vector<logical::SetItem> onCreate,
                      std::vector<logical::SetItem> onMatch);
    ~MergeEdgeOperator() override;

    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;

private:
    void begin() override;
    void consume(RecordBatch rows) override;
    void merge(Record row, RecordBatch &out);

    std::shared_ptr<storage::DataManager> dataManager_;
    std::string sourceVariable_;
    std::string edgeVariable_;
    std::string targetVariable_;
    std::string edgeType_;
    PatternProperties key_;
    std::string direction_;
    std::vector<logical::SetItem> onCreate_;
    std::vector<logical::SetItem> onMatch_;
    int64_t typeId_ = 0;
};

} // namespace graph::query::execution::operators
