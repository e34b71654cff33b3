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
    optionalRead_ = false;
    optionalRows_.clear();
    optionalIndex_.clear();
    input_->open();
    if (injector_ == nullptr)
        optional_->open();
}

void OptionalMatchOperator::close() {
    input_->close();
    if (injector_ == nullptr)
        optional_->close();
    currentBatch_.clear();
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

void OptionalMatchOperator::extend(const Record &row, RecordBatch &output) {
    // The row is copied a few times over: in a statement of thousands of
    // clauses it carries thousands of names, so the work per row is counted
    // by its width.
    if (QueryGuard *guard = guardOf(executionContext))
        for (size_t field = row.nodes().size() + row.edges().size() + row.values().size(); field > 0; --field)
            guard->tick();
    const size_t before = output.size();
    if (injector_ != nullptr) {
        matches_.clear();
        injector_->setRecord(row);
        optional_->open();
        drainInto(*optional_, matches_, executionContext);
        optional_->close();
        for (const Record &match : matches_) {
            Record combined = row;
            combined.merge(match);
            output.push_back(std::move(combined));
        }
    } else {
        if (!optionalRead_) {
            drainInto(*optional_, optionalRows_, executionContext);
            optionalIndex_.build(optionalRows_,
                                 sharedNames(input_->getOutputVariables(), optional_->getOutputVariables()));
            optionalRead_ = true;
        }
        for (size_t partner : optionalIndex_.partnersOf(row)) {
            Record combined = row;
            combined.merge(optionalRows_[partner]);
            output.push_back(std::move(combined));
        }
    }
    if (output.size() != before)
        return;
    Record kept = row;
    for (const std::string &name : requiredVars_)
        if (!row.nodes().contains(name) && !row.edges().contains(name) && !row.values().contains(name))
            kept.setValue(name, PropertyValue());
    output.push_back(std::move(kept));
}

Batch OptionalMatchOperator::next() {
    requireStackRoom();
    RecordBatch output;
    while (!exhausted_ && output.size() < kBatchRows) {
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
        extend(currentBatch_[batchIndex_++], output);
    }
    if (output.empty())
        return std::nullopt;
    return output;
}

} // namespace graph::query::execution::operators
