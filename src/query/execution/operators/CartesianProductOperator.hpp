#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"
#include "query/execution/operators/RowKeys.hpp"

namespace graph::query::execution::operators {

// Every left row combined with every right row (the right row's bindings
// win), left rows in order and, for each, the right rows in order; 1000 rows
// per batch. Where both inputs bind a name, only pairs binding it to the same
// entity (or an equivalent value) combine, found by hashing the right rows on
// the shared names. The left input is drained before the right one is opened,
// and the right one before any row leaves, so every write below finishes
// before a read after it, even when the other side is empty. Owns both
// inputs; the drained rows live for one run.
class CartesianProductOperator : public PhysicalOperator {
public:
    CartesianProductOperator(PhysicalPlan left, PhysicalPlan right);
    ~CartesianProductOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override { return "CartesianProduct"; }
    std::vector<PhysicalOperator *> getChildren() const override;

private:
    void drainInputs();

    PhysicalPlan left_;
    PhysicalPlan right_;
    std::vector<Record> leftRows_;
    std::vector<Record> rightRows_;
    SharedKeyIndex rightIndex_;
    bool drained_ = false;
    bool rightOpen_ = false;
    size_t leftPosition_ = 0;
    size_t partnerPosition_ = 0;
};

// Drains every batch of op into rows, ticking the context once per batch.
void drainInto(PhysicalOperator &op, std::vector<Record> &rows, const ExecutionContext *context);

} // namespace graph::query::execution::operators
