#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"
#include "query/execution/operators/RowCopyCost.hpp"

namespace graph::query::execution::operators {

class RecordInjectorOperator;

// CALL { ... }: runs subquery once per input row (once in all without input),
// handing it the row's imported bindings through the injector, and emits the
// input row merged with each subquery row (subquery bindings win). A
// subquery without RETURN passes each input row on exactly once, however many
// rows its body makes; one with RETURN drops a row it yields nothing for. The
// subquery is opened and closed per row, so every run starts from fresh
// operator state; its rows are pulled as they are handed on, a batch at most
// per call, each copy of the outer row charged what it duplicates. IN TRANSACTIONS
// only shows in the text: every row runs in the caller's transaction. Owns
// input and subquery; the injector lives inside subquery.
class CallSubqueryOperator : public PhysicalOperator {
public:
    CallSubqueryOperator(PhysicalPlan input, PhysicalPlan subquery, std::vector<std::string> importedVariables,
                         std::vector<std::string> returnedVariables, RecordInjectorOperator *injector,
                         bool inTransactions, int64_t batchSize);
    ~CallSubqueryOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;
    std::vector<PhysicalOperator *> getChildren() const override;

private:
    // Moves to the next outer row (inputBatch_[inputIndex_ - 1]); false at the end.
    bool nextOuterRow();
    void startRun(const Record &outer);
    void endRun();

    PhysicalPlan input_;
    PhysicalPlan subquery_;
    std::vector<std::string> importedVariables_;
    std::vector<std::string> returnedVariables_;
    RecordInjectorOperator *injector_;
    bool inTransactions_;
    int64_t batchSize_;
    bool ranWithoutInput_ = false;
    bool inputEnded_ = false;
    bool subqueryOpen_ = false;
    RecordBatch inputBatch_;
    size_t inputIndex_ = 0;
    Batch innerBatch_;
    size_t innerIndex_ = 0;
    RowCopyCost outerCost_;
};

} // namespace graph::query::execution::operators
