#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"
#include "query/execution/operators/RowKeys.hpp"

namespace graph::query::execution::operators {

class RecordInjectorOperator;

// OPTIONAL MATCH: each input row extended by the optional pattern's matches
// for that row, or kept once with the pattern's new names (requiredVars the
// row does not bind) set to null. With an injector (the optional plan's
// leaf) the plan is rerun from each input row, so it starts from the row's
// bound nodes and its WHERE sees them and filters matches only. Without one
// the optional rows are read once and joined on the names both sides bind,
// by hashing. Owns both inputs; the injector belongs to the optional plan.
class OptionalMatchOperator : public PhysicalOperator {
public:
    // Throws std::invalid_argument when input or optional is missing.
    OptionalMatchOperator(PhysicalPlan input, PhysicalPlan optional, std::vector<std::string> requiredVars,
                          RecordInjectorOperator *injector = nullptr);
    ~OptionalMatchOperator() override;

    void open() override;
    Batch next() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;
    std::vector<PhysicalOperator *> getChildren() const override { return {input_.get(), optional_.get()}; }

private:
    // Appends the rows row turns into.
    void extend(const Record &row, RecordBatch &output);

    PhysicalPlan input_;
    PhysicalPlan optional_;
    std::vector<std::string> requiredVars_;
    RecordInjectorOperator *injector_;
    RecordBatch currentBatch_;
    size_t batchIndex_ = 0;
    bool exhausted_ = false;
    // Without an injector: the optional rows, read on first use.
    bool optionalRead_ = false;
    std::vector<Record> optionalRows_;
    SharedKeyIndex optionalIndex_;
    std::vector<Record> matches_; // scratch: one input row's optional rows
};

} // namespace graph::query::execution::operators
