/*
 * Reads two inputs in full and pairs their rows, matching on the names both bind. The first
 * produce runs drainInputs, which stores both sides and indexes the right one; after that,
 * leftPosition_ and partnerPosition_ mark where the next batch resumes. The index gives positions
 * in rightRows_, so those rows must stay put until the run ends.
 */
#include "query/execution/operators/CartesianProductOperator.hpp"

#include "query/StackRoom.hpp"

#include "query/execution/operators/OperatorSupport.hpp"

namespace graph::query::execution::operators {

// op must already be open. Rows are appended behind what the vector holds, so the caller clears it
// first if it wants a fresh list.
void drainInto(PhysicalOperator &op, std::vector<Record> &rows, const ExecutionContext *context) {
    for (;;) {
        tick(context);
        Batch batch = op.next();
        if (!batch)
            return;
        for (Record &row : *batch)
            rows.push_back(std::move(row));
    }
}

CartesianProductOperator::CartesianProductOperator(PhysicalPlan left, PhysicalPlan right)
    : left_(std::move(left)), right_(std::move(right)) {}

CartesianProductOperator::~CartesianProductOperator() = default;

void CartesianProductOperator::open() {
    requireStackRoom();
    leftRows_.clear();
    rightRows_.clear();
    rightIndex_.clear();
    drained_ = false;
    rightOpen_ = false;
    leftPosition_ = 0;
    partnerPosition_ = 0;
    if (left_)
        left_->open();
}

void CartesianProductOperator::close() {
    if (left_)
        left_->close();
    // A run can stop before the right side was opened, and then it must not be closed.
    if (right_ && rightOpen_)
        right_->close();
    rightOpen_ = false;
    leftRows_.clear();
    rightRows_.clear();
    rightIndex_.clear();
}

std::vector<std::string> CartesianProductOperator::getOutputVariables() const {
    std::vector<std::string> names = inputOutputs(left_);
    for (std::string &name : inputOutputs(right_))
        names.push_back(std::move(name));
    return names;
}

std::vector<PhysicalOperator *> CartesianProductOperator::getChildren() const {
    std::vector<PhysicalOperator *> children = inputList(left_);
    if (right_)
        children.push_back(right_.get());
    return children;
}

void CartesianProductOperator::drainInputs() {
    if (left_)
        drainInto(*left_, leftRows_, executionContext);
    if (right_) {
        // Opened only now, so a scan on the right sees what the left wrote.
        right_->open();
        // Set after open has returned, so close skips a right input whose open threw.
        rightOpen_ = true;
        drainInto(*right_, rightRows_, executionContext);
    }
    // Built once both sides are drained, as the index refers to the right rows by position.
    rightIndex_.build(rightRows_, sharedNames(inputOutputs(left_), inputOutputs(right_)));
    drained_ = true;
}

Batch CartesianProductOperator::produce() {
    requireStackRoom();
    if (!drained_)
        drainInputs();
    RecordBatch output;
    while (leftPosition_ < leftRows_.size() && output.size() < kBatchRows) {
        const Record &left = leftRows_[leftPosition_];
        const std::vector<size_t> &partners = rightIndex_.partnersOf(left);
        const RowCopyCost cost = RowCopyCost::of(left);
        // A batch may fill up in the middle of a left row. With 1500 partners and 1000 rows per
        // batch, the first call stops at partner 1000 and the next emits the other 500.
        while (partnerPosition_ < partners.size() && output.size() < kBatchRows) {
            cost.charge(executionContext);
            Record combined = left;
            combined.merge(rightRows_[partners[partnerPosition_++]]);
            output.push_back(std::move(combined));
        }
        // A left row with no partners also passes this test, so it is skipped without output.
        if (partnerPosition_ >= partners.size()) {
            ++leftPosition_;
            partnerPosition_ = 0;
        }
    }
    if (output.empty())
        return std::nullopt;
    return output;
}

} // namespace graph::query::execution::operators
