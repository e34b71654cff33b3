#include "query/execution/operators/OptionalMatchOperator.hpp"

#include "query/QueryGuard.hpp"
#include "query/StackRoom.hpp"

#include "query/execution/operators/CartesianProductOperator.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/execution/operators/RecordInjectorOperator.hpp"

#include <stdexcept>

namespace graph::query::execution::operators {

OptionalMatchOperator::OptionalMatchOperator(PhysicalPlan input, PhysicalPlan optional,
                                             std::vector<std::string> requiredVars, RecordInjectorOperator *injector)
    : input_(std::move(input)), optional_(std::move(optional)), requiredVars_(std::move(requiredVars)),
      injector_(injector) {
    if (!input_)
        throw std::invalid_argument("Input operator cannot be null");
    if (!optional_)
        throw std::invalid_argument("Optional pattern operator cannot be null");
}

OptionalMatchOperator::~OptionalMatchOperator() = default;

void OptionalMatchOperator::open() {
    requireStackRoom();
    currentBatch_.clear();
    batchIndex_ = 0;
    exhausted_ = false;
    rowActive_ = false;
    runOpen_ = false;
    optionalRead_ = false;
    optionalRows_.clear();
    optionalIndex_.clear();
    input_->open();
    if (injector_ == nullptr)
        optional_->open();
}

void OptionalMatchOperator::close() {
    input_->close();
    // With an injector the plan is open between calls only part way through
    // a row (an error above or a LIMIT).
    if (injector_ == nullptr || runOpen_)
        optional_->close();
    runOpen_ = false;
    rowActive_ = false;
    currentBatch_.clear();
    innerBatch_.reset();
    optionalRows_.clear();
    optionalIndex_.clear();
    batchIndex_ = 0;
    exhausted_ = false;
}

std::vector<std::string> OptionalMatchOperator::getOutputVariables() const {
    std::vector<std::string> names = input_->getOutputVariables();
    for (std::string &name : optional_->getOutputVariables())
        names.push_back(std::move(name));
    return names;
}

std::string OptionalMatchOperator::toString() const {
    std::string text = "OptionalMatchOperator(required_vars=[";
    for (size_t i = 0; i < requiredVars_.size(); ++i)
        text += (i == 0 ? "" : ", ") + requiredVars_[i];
    return text + "])";
}

void OptionalMatchOperator::beginRow(const Record &row) {
    // The row is copied a few times over: in a statement of thousands of
    // clauses it carries thousands of names, so the work per row is counted
    // by its width.
    if (QueryGuard *guard = guardOf(executionContext))
        for (size_t field = row.nodes().size() + row.edges().size() + row.values().size(); field > 0; --field)
            guard->tick();
    rowActive_ = true;
    rowMatched_ = false;
    rowCost_ = RowCopyCost::of(row);
    if (injector_ != nullptr) {
        injector_->setRecord(row);
        optional_->open();
        runOpen_ = true;
        innerBatch_.reset();
        innerIndex_ = 0;
        return;
    }
    if (!optionalRead_) {
        drainInto(*optional_, optionalRows_, executionContext);
        optionalIndex_.build(optionalRows_, sharedNames(input_->getOutputVariables(), optional_->getOutputVariables()));
        optionalRead_ = true;
    }
    partners_ = &optionalIndex_.partnersOf(row);
    partnerIndex_ = 0;
}

// The next optional row joining the current input row, or null when there
// are no more.
const Record *OptionalMatchOperator::nextMatch() {
    if (injector_ == nullptr)
        return partnerIndex_ < partners_->size() ? &optionalRows_[(*partners_)[partnerIndex_++]] : nullptr;
    while (!innerBatch_ || innerIndex_ >= innerBatch_->size()) {
        tick(executionContext);
        innerBatch_ = optional_->next();
        innerIndex_ = 0;
        if (!innerBatch_) {
            optional_->close();
            runOpen_ = false;
            return nullptr;
        }
    }
    return &(*innerBatch_)[innerIndex_++];
}

// A row without a match goes on once, the pattern's new names null.
void OptionalMatchOperator::endRow(Record &row, RecordBatch &output) {
    rowActive_ = false;
    ++batchIndex_;
    innerBatch_.reset();
    if (rowMatched_)
        return;
    Record kept = std::move(row);
    for (const std::string &name : requiredVars_)
        if (!kept.nodes().contains(name) && !kept.edges().contains(name) && !kept.values().contains(name))
            kept.setValue(name, PropertyValue());
    output.push_back(std::move(kept));
}

Batch OptionalMatchOperator::produce() {
    requireStackRoom();
    RecordBatch output;
    // A batch at most per call: a row's matches are pulled as they are
    // handed on, not gathered first.
    while (!exhausted_ && output.size() < kBatchRows) {
        if (!rowActive_) {
            tick(executionContext);
            if (batchIndex_ >= currentBatch_.size()) {
                Batch batch = input_->next();
                if (!batch) {
                    exhausted_ = true;
                    break;
                }
                currentBatch_ = std::move(*batch);
                batchIndex_ = 0;
                continue;
            }
            beginRow(currentBatch_[batchIndex_]);
        }
        Record &row = currentBatch_[batchIndex_];
        const Record *match = nextMatch();
        if (match == nullptr) {
            endRow(row, output);
            continue;
        }
        rowMatched_ = true;
        rowCost_.charge(executionContext);
        Record combined = row;
        combined.merge(*match);
        output.push_back(std::move(combined));
    }
    if (output.empty())
        return std::nullopt;
    return output;
}

} // namespace graph::query::execution::operators
