/*
 * Runs an inner plan once per outer row and joins its rows onto that row. produce gets an outer
 * row from nextOuterRow, startRun passes its imported bindings to the injector and opens the
 * subquery, and endRun closes it once it has no more batches. subqueryOpen_ steers the loop: when
 * false, an outer row must be fetched; when true, inputBatch_[inputIndex_ - 1] is still being
 * served. Because these positions are members, a run can pause at a full output batch and resume
 * in the next call.
 */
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
    inputBatch_.clear();
    inputIndex_ = 0;
    ranWithoutInput_ = false;
    inputEnded_ = false;
    // The subquery is not opened here; startRun does that for each outer row, after the injector
    // has its record.
    subqueryOpen_ = false;
}

void CallSubqueryOperator::close() {
    if (input_)
        input_->close();
    // Open only when a run stopped part way (an error above or a LIMIT).
    if (subqueryOpen_ && subquery_)
        subquery_->close();
    subqueryOpen_ = false;
    inputBatch_.clear();
    inputIndex_ = 0;
    innerBatch_.reset();
}

std::vector<std::string> CallSubqueryOperator::getOutputVariables() const {
    std::vector<std::string> names = inputOutputs(input_);
    names.insert(names.end(), returnedVariables_.begin(), returnedVariables_.end());
    return names;
}

std::string CallSubqueryOperator::toString() const {
    if (!inTransactions_)
        return "CallSubquery";
    // A batchSize_ of 0 or less leaves out the row count; 500 gives "CallSubquery(IN TRANSACTIONS
    // OF 500 ROWS)".
    return "CallSubquery(IN TRANSACTIONS" + (batchSize_ > 0 ? " OF " + std::to_string(batchSize_) + " ROWS" : "") + ")";
}

std::vector<PhysicalOperator *> CallSubqueryOperator::getChildren() const {
    std::vector<PhysicalOperator *> children = inputList(input_);
    if (subquery_)
        children.push_back(subquery_.get());
    return children;
}

void CallSubqueryOperator::startRun(const Record &outer) {
    if (injector_ != nullptr) {
        // Only the imported names are visible inside the subquery.
        Record imported;
        // Nodes, edges and values are kept apart in a record, so each name is looked up in all
        // three. A name the outer row does not bind is simply left out.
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
    // Opened after setRecord, so the imported bindings are in place before any operator of the
    // subquery starts.
    subquery_->open();
    subqueryOpen_ = true;
    innerBatch_.reset();
    innerIndex_ = 0;
    // Measured once per run, because each output row of the run copies this same outer row.
    outerCost_ = RowCopyCost::of(outer);
}

void CallSubqueryOperator::endRun() {
    subquery_->close();
    subqueryOpen_ = false;
    innerBatch_.reset();
}

bool CallSubqueryOperator::nextOuterRow() {
    for (;;) {
        if (inputIndex_ < inputBatch_.size()) {
            // The index moves past the row as it is handed out, so the current row is at
            // inputIndex_ - 1: after the first call the index is 1 and the row is 0. An empty
            // input batch fails the test above and the loop fetches another.
            ++inputIndex_;
            return true;
        }
        Batch batch;
        if (input_) {
            // An ended input is not pulled again: in a chain that would walk
            // every level below once more per call.
            if (inputEnded_ || !(batch = input_->next())) {
                inputEnded_ = true;
                return false;
            }
        } else {
            if (ranWithoutInput_)
                return false;
            ranWithoutInput_ = true;
            // One empty record stands in for the absent input, which makes the subquery run
            // exactly once.
            batch = RecordBatch(1);
        }
        // This destroys the previous outer rows, so it may happen only between runs; produce calls
        // here only while the subquery is closed.
        inputBatch_ = std::move(*batch);
        inputIndex_ = 0;
    }
}

Batch CallSubqueryOperator::produce() {
    requireStackRoom();
    RecordBatch output;
    // A batch at most per call: the subquery's rows for one outer row are
    // pulled as they are handed on, not gathered first.
    while (output.size() < kBatchRows) {
        if (!subqueryOpen_) {
            if (!nextOuterRow())
                break;
            if (!subquery_)
                continue;
            startRun(inputBatch_[inputIndex_ - 1]);
        }
        Record &outer = inputBatch_[inputIndex_ - 1];
        // A unit subquery (no RETURN) is run for its writes: its rows are
        // drained and dropped, and the outer row goes on exactly once.
        if (returnedVariables_.empty()) {
            while (subquery_->next())
                tick(executionContext);
            endRun();
            // The row can be moved out because its run is over and the next pass fetches another
            // outer row.
            output.push_back(std::move(outer));
            continue;
        }
        // Pulls the next inner batch when the current one is used up. The loop then starts over:
        // an empty batch leads to another pull, and a missing one has closed the run, so the next
        // outer row is fetched.
        if (!innerBatch_ || innerIndex_ >= innerBatch_->size()) {
            tick(executionContext);
            innerBatch_ = subquery_->next();
            innerIndex_ = 0;
            if (!innerBatch_)
                endRun();
            continue;
        }
        outerCost_.charge(executionContext);
        // Copied, not moved, since further subquery rows may need the same outer row.
        Record row = outer;
        row.merge((*innerBatch_)[innerIndex_++]);
        output.push_back(std::move(row));
    }
    // The loop stops short of a full batch only when the outer rows have run out, so an empty
    // output means the end.
    if (output.empty())
        return std::nullopt;
    return output;
}

} // namespace graph::query::execution::operators
