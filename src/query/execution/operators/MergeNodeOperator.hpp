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

namespace graph::query::indexes {
class IndexManager;
}

namespace graph::query::execution::operators {

// MERGE of a node, once per input row with that row's bindings: the key (the
// pattern's properties, computed per row) and the labels select every
// matching active node; each match gives one output row and gets the ON MATCH
// items. Without a match the node is created and gets the ON CREATE items. A
// row that already binds variable (to a node, or to a value such as the null
// of OPTIONAL MATCH) passes unchanged. Key values
// compare as in WHERE (numbers by value); a null key value fails: "Cannot
// merge node using null property value for '<key>'". Candidates come from a
// property index on any key, else the label index, else every node id.
class MergeNodeOperator : public WriteOperator {
public:
    MergeNodeOperator(std::shared_ptr<storage::DataManager> dataManager,
                      std::shared_ptr<indexes::IndexManager> indexManager, std::string variable,
                      std::vector<std::string> labels, PatternProperties key, std::vector<logical::SetItem> onCreate,
                      std::vector<logical::SetItem> onMatch);
    ~MergeNodeOperator() override;

    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;

private:
    void begin() override;
    void consume(RecordBatch rows) override;
    void merge(Record row, RecordBatch &out);

    std::shared_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<indexes::IndexManager> indexManager_;
    std::string variable_;
    std::vector<std::string> labels_;
    PatternProperties key_;
    std::vector<logical::SetItem> onCreate_;
    std::vector<logical::SetItem> onMatch_;
    std::vector<int64_t> labelIds_;
};

} // namespace graph::query::execution::operators
