#pragma once

#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"
#include "query/logical/LogicalSchemaOperators.hpp"

namespace graph::query::execution::operators {

// BEGIN, COMMIT or ROLLBACK that reached a plan. It acts through the run's
// ExecutionContext::transactionControl hook and then reports one "result"
// row ("Transaction started", "Transaction committed", "Transaction rolled
// back"); with no hook bound it fails, so it never reports what did not
// happen. One row per open.
class TransactionControlOperator : public PhysicalOperator {
public:
    explicit TransactionControlOperator(logical::TransactionCommand command) : command_(command) {}

    void open() override { done_ = false; }
    Batch produce() override;
    void close() override {}
    std::vector<std::string> getOutputVariables() const override { return {"result"}; }
    std::string toString() const override;
    std::vector<PhysicalOperator *> getChildren() const override { return {}; }

private:
    logical::TransactionCommand command_;
    bool done_ = false;
};

} // namespace graph::query::execution::operators
