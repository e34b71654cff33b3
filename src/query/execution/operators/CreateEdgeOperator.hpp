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

// CREATE of one edge per input row, from the node bound under sourceVariable
// to the node bound under targetVariable, bound under variable. An end that
// is not bound to a node (null from OPTIONAL MATCH, or a value) fails the
// statement: "Cannot create relationship: '<name>' is not bound to a node".
// Without input nothing is created.
class CreateEdgeOperator : public WriteOperator {
public:
    CreateEdgeOperator(std::shared_ptr<storage::DataManager> dataManager, std::string variable, std::string edgeType,
                       PatternProperties properties, std::string sourceVariable, std::string targetVariable);
    ~CreateEdgeOperator() override;

    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;

private:
    void begin() override;
    void consume(RecordBatch rows) override;
    bool actsWithoutInput() const override { return false; }

    std::shared_ptr<storage::DataManager> dataManager_;
    std::string variable_;
    std::string edgeType_;
    PatternProperties properties_;
    std::string sourceVariable_;
    std::string targetVariable_;
    int64_t typeId_ = 0;
};

} // namespace graph::query::execution::operators
