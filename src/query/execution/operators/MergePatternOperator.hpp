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

// MERGE of a pattern with relationships, once per input row. The whole
// pattern is matched from the nodes the row binds: every match (distinct
// relationships, nodes with the pattern's labels and keys, keys computed per
// row) gives one output row and gets the ON MATCH items. Without a match,
// every node the row does not bind and every relationship is created for that
// row ("in" runs from the later node to the earlier, "both" from the earlier
// to the later), and the row gets the ON CREATE items. Rows see what earlier
// rows created. A name used twice in the pattern is one node. Fails with
// "MERGE requires node (a) to be resolved" when the row binds a name to a
// value that is not a node, and for a null key value.
class MergePatternOperator : public WriteOperator {
public:
    struct NodePart {
        std::string variable;
        std::vector<std::string> labels;
        PatternProperties key;
    };
    // Between nodes i and i + 1; direction is "out", "in" or "both".
    struct EdgePart {
        std::string variable;
        std::string edgeType;
        std::string direction;
        PatternProperties key;
    };

    // edges.size() + 1 == nodes.size(); variables are the pattern's names in
    // order and text its printed form, as the logical operator gives them.
    MergePatternOperator(std::shared_ptr<storage::DataManager> dataManager,
                         std::shared_ptr<indexes::IndexManager> indexManager, std::vector<NodePart> nodes,
                         std::vector<EdgePart> edges, std::vector<logical::SetItem> onCreate,
                         std::vector<logical::SetItem> onMatch, std::vector<std::string> variables, std::string text);
    ~MergePatternOperator() override;

    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;

private:
    class Search;

    void begin() override;
    void consume(RecordBatch rows) override;
    void merge(Record row, RecordBatch &out);

    std::shared_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<indexes::IndexManager> indexManager_;
    std::vector<NodePart> nodes_;
    std::vector<EdgePart> edges_;
    std::vector<logical::SetItem> onCreate_;
    std::vector<logical::SetItem> onMatch_;
    std::vector<std::string> variables_;
    std::string text_;
    std::vector<std::vector<int64_t>> labelIds_;
    std::vector<int64_t> typeIds_;
    // Per node position, the first position with the same name.
    std::vector<size_t> owner_;
};

} // namespace graph::query::execution::operators
