#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"
#include "query/execution/operators/ProjectOperator.hpp"

namespace graph::query::execution::operators {

// UNION and UNION ALL: the left query's rows, then the right query's. The
// right input is opened and pulled only after the left ends, so the two parts
// run in written order. Without ALL a row is dropped when an
// equivalent row (typed keys over the columns: entities by id, numbers by
// value) was already returned. Both inputs must have the same columns in the
// same order. Owns both inputs; the seen keys live for one run.
class UnionOperator : public PhysicalOperator {
public:
    // Throws std::runtime_error when an input is missing or the columns differ.
    UnionOperator(PhysicalPlan left, PhysicalPlan right, bool all);
    ~UnionOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override { return columns_; }
    std::string toString() const override { return all_ ? "UnionOperator(ALL)" : "UnionOperator(UNIQUE)"; }
    std::vector<PhysicalOperator *> getChildren() const override { return {left_.get(), right_.get()}; }

private:
    enum State : int32_t { CREATED = 0, READING_LEFT = 1, READING_RIGHT = 2, CLOSED = 3 };

    // The rows of batch whose keys were not seen yet, in order.
    RecordBatch unseen(RecordBatch batch);

    PhysicalPlan left_;
    PhysicalPlan right_;
    bool all_;
    std::vector<std::string> columns_;
    State state_ = CREATED;
    bool rightOpen_ = false;
    std::unordered_set<RowKey, RowKeyHash, RowKeyEqual> seenKeys_;
};

} // namespace graph::query::execution::operators
