#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/execution/operators/WriteOperator.hpp"
#include "query/execution/operators/WriteSupport.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query::execution::operators {

// CREATE of one node per input row (one in all without input), bound under
// variable. Nodes are written in batches of 1000 (one addNodes call each, the
// run's limits checked after each) as the input is drained; a row that
// already binds variable (to a node, or to a value such as the null of
// OPTIONAL MATCH) passes unchanged and creates nothing. Null-valued
// properties are left out.
class CreateNodeOperator : public WriteOperator {
public:
    CreateNodeOperator(std::shared_ptr<storage::DataManager> dataManager, std::string variable,
                       std::vector<std::string> labels, PatternProperties properties);
    ~CreateNodeOperator() override;

    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;

private:
    void begin() override;
    void consume(RecordBatch rows) override;
    void finish() override;
    // Writes the pending nodes and moves their rows into ready_.
    void flush();
    // Hands ready_ up once it holds a batch's worth (or anything, when final).
    void release(bool final);

    std::shared_ptr<storage::DataManager> dataManager_;
    std::string variable_;
    std::vector<std::string> labels_;
    PatternProperties properties_;
    std::vector<int64_t> labelIds_;
    std::vector<Node> pendingNodes_;
    RecordBatch pendingRows_;
    RecordBatch ready_;
};

} // namespace graph::query::execution::operators
