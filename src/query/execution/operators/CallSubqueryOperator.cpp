#include "query/execution/operators/CallSubqueryOperator.hpp"

#include "query/StackRoom.hpp"

#include "query/execution/operators/OperatorSupport.hpp"
#include "query/execution/operators/RecordInjectorOperator.hpp"

namespace graph::query::execution::operators {

CallSubqueryOperator::CallSubqueryOperator(PhysicalPlan input, PhysicalPlan subquery,
                                           std::vector<std::string> importedVariables,
                                           std::vector<std::string> returnedVariables, RecordInjectorOperator *injector,
                                           bool inTransactions, int64_t batchSize)
    : input_(std::move(input)), subquery_(std::move(subquery)), importedVariables_(std::move(importedVariables)),
      returnedVariables_(std::move(returnedVariables)), injector_(injector), inTransactions_(inTransactions),
      batchSize_(batchSize) {}

CallSubqueryOperator::~CallSubqueryOperator() = default;

void CallSubqueryOperator::open() {
    requireStackRoom();
    if (input_)
        input_->open();
    pendingRows_.clear();
    pendingIndex_ = 0;
    ranWithoutInput_ = false;
    inputEnded_ = false;
}

void CallSubqueryOperator::close() {
    if (input_)
        input_->close();
    pendingRows_.clear();
    pendingIndex_ = 0;
}

std::vector<std::string> CallSubqueryOperator::getOutputVariables() const {
    std::vector<std::string> names = inputOutputs(input_);
    names.insert(names.end(), returnedVariables_.begin(), returnedVariables_.end());
    return names;
}

std::string CallSubqueryOperator::toString() const {
    if (!inTransactions_)
        return "CallSubquery";
    return "CallSubquery(IN TRANSACTIONS" + (batchSize_ > 0 ? " OF " + std::to_string(batchSize_) + " ROWS" : "") + ")";
}

std::vector<PhysicalOperator *> CallSubqueryOperator::getChildren() const {
    std::vector<PhysicalOperator *> children = inputList(input_);
    if (subquery_)
        children.push_back(subquery_.get());
    return children;
}

void CallSubqueryOperator::runFor(const Record &outer) {
    if (!subquery_)
        return;
    if (injector_ != nullptr) {
        // Only the imported names are visible inside the subquery.
        Record imported;
        for (const std::string &name : importedVariables_) {
            if (auto it = outer.nodes().find(name); it != outer.nodes().end())
                imported.setNode(name, it->second);
            if (auto it = outer.edges().find(name); it != outer.edges().end())
                imported.setEdge(name, it->second);
            if (auto it = outer.values().find(name); it != outer.values().end())
                imported.setValue(name, it->second);
        }
        injector_->setRecord(std::move(imported));
    }
    // A unit subquery (no RETURN) is run for its writes: its rows are
    // drained and dropped, and the outer row goes on exactly once.
    const bool unit = returnedVariables_.empty();
    subquery_->open();
    while (Batch batch = subquery_->next()) {
        tick(executionContext);
        if (unit)
            continue;
        for (const Record &inner : *batch) {
            tick(executionContext);
            Record row = outer;
            row.merge(inner);
            pendingRows_.push_back(std::move(row));
        }
    }
    subquery_->close();
    if (unit)
        pendingRows_.push_back(outer);
}

Batch CallSubqueryOperator::next() {
    requireStackRoom();
    RecordBatch output;
    for (;;) {
        if (output.capacity() == 0 && pendingIndex_ < pendingRows_.size())
            output.reserve(std::min(kBatchRows, pendingRows_.size() - pendingIndex_));
        while (pendingIndex_ < pendingRows_.size() && output.size() < kBatchRows)
            output.push_back(std::move(pendingRows_[pendingIndex_++]));
        if (output.size() >= kBatchRows)
            break;
        Batch batch;
        if (input_) {
            // An ended input is not pulled again: in a chain that would walk
            // every level below once more per call.
            if (inputEnded_ || !(batch = input_->next())) {
                inputEnded_ = true;
                break;
            }
        } else {
            if (ranWithoutInput_)
                break;
            ranWithoutInput_ = true;
            batch = RecordBatch(1);
        }
        pendingRows_.clear();
        pendingIndex_ = 0;
        for (const Record &outer : *batch)
            runFor(outer);
    }
    if (output.empty())
        return std::nullopt;
    return output;
}

} // namespace graph::query::execution::operators
