#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"
#include "query/execution/operators/RowCopyCost.hpp"
#include "query/execution/operators/RowKeys.hpp"

namespace graph::query::execution::operators {

class RecordInjectorOperator;

// OPTIONAL MATCH: each input row extended by the optional pattern's matches
// for that row, or kept once with the pattern's new names (requiredVars the
// row does not bind) set to null. With an injector (the optional plan's
// leaf) the plan is rerun from each input row, so it starts from the row's
// bound nodes and its WHERE sees them and filters matches only. Without one
// the optional rows are read once and joined on the names both sides bind,
// by hashing. A row's matches are handed on as they are pulled, a batch at
// most per call, each copy of the row charged what it duplicates. Owns both
// inputs; the injector belongs to the optional plan.
class OptionalMatchOperator : public PhysicalOperator {
public:
    // Throws std::invalid_argument when input or optional is missing.
    OptionalMatchOperator(PhysicalPlan input, PhysicalPlan optional, std::vector<std::string> requiredVars,
                          RecordInjectorOperator *injector = nullptr);
    ~OptionalMatchOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;
    std::vector<PhysicalOperator *> getChildren() const override { return {input_.get(), optional_.get()}; }

private:
    void beginRow(const Record &row);
    const Record *nextMatch();
    void endRow(Record &row, RecordBatch &output);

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
    // The current row (currentBatch_[batchIndex_]) while its matches are
    // handed on: with an injector the plan's open run and its batch, without
    // one the row's partners among optionalRows_.
    bool rowActive_ = false;
    bool rowMatched_ = false;
    bool runOpen_ = false;
    RowCopyCost rowCost_;
    Batch innerBatch_;
    size_t innerIndex_ = 0;
    const std::vector<size_t> *partners_ = nullptr;
    size_t partnerIndex_ = 0;
};

} // namespace graph::query::execution::operators
