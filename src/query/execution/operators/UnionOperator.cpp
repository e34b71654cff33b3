/*
 * Concatenates two inputs and, unless all rows are wanted, filters repeats through one set of row
 * keys shared by both sides. A small state machine drives it: open() opens the left input only,
 * produce() moves to the right one when the left ends, and close() makes the operator ready to be
 * opened again. Both sides pass through unseen(), so a repeat is dropped whether it comes from the
 * same side or the other.
 */
#include "query/execution/operators/UnionOperator.hpp"

#include "query/StackRoom.hpp"

#include "query/execution/operators/RowKeys.hpp"

#include <stdexcept>

namespace graph::query::execution::operators {

namespace {

std::string columnList(const std::vector<std::string> &columns) {
    std::string text;
    for (const std::string &column : columns)
        text += column + " ";
    return text;
}

} // namespace

UnionOperator::UnionOperator(PhysicalPlan left, PhysicalPlan right, bool all)
    : left_(std::move(left)), right_(std::move(right)), all_(all) {
    if (!left_)
        throw std::runtime_error("UnionOperator: left operator cannot be null");
    if (!right_)
        throw std::runtime_error("UnionOperator: right operator cannot be null");
    columns_ = left_->getOutputVariables();
    const std::vector<std::string> rightColumns = right_->getOutputVariables();
    if (columns_ != rightColumns)
        throw std::runtime_error("UnionOperator: left and right queries must have the same output columns.\nLeft: [" +
                                 columnList(columns_) + "], Right: [" + columnList(rightColumns) + "]");
    seenKeys_.max_load_factor(1.0f);
}

UnionOperator::~UnionOperator() = default;

void UnionOperator::open() {
    requireStackRoom();
    // Keys of the previous run are dropped here; left in place, they would suppress the same rows
    // in this run. Opening again while still reading throws.
    if (state_ == CLOSED) {
        seenKeys_.clear();
        state_ = CREATED;
    }
    if (state_ != CREATED)
        throw std::runtime_error("UnionOperator::open() called in invalid state");
    left_->open();
    state_ = READING_LEFT;
}

void UnionOperator::close() {
    left_->close();
    // A run stopped during the left part never opened the right input, so there is nothing to
    // close on that side.
    if (rightOpen_)
        right_->close();
    rightOpen_ = false;
    state_ = CLOSED;
}

// May return an empty batch when every row is a repeat. That is not the end of the stream, which
// only nullopt marks, so callers must keep pulling.
RecordBatch UnionOperator::unseen(RecordBatch batch) {
    if (all_)
        return batch;
    RecordBatch kept;
    kept.reserve(batch.size());
    for (Record &row : batch)
        if (seenKeys_.insert(bindingKey(row, columns_)).second)
            kept.push_back(std::move(row));
    return kept;
}

Batch UnionOperator::produce() {
    requireStackRoom();
    switch (state_) {
    case CREATED:
        throw std::runtime_error("UnionOperator::next() called before open()");
    case READING_LEFT:
        if (Batch batch = left_->next())
            return unseen(std::move(*batch));
        // Opened only now: a scan on the right fixes its candidates at open and
        // must see what the left part wrote.
        right_->open();
        rightOpen_ = true;
        state_ = READING_RIGHT;
        [[fallthrough]];
    case READING_RIGHT:
        if (Batch batch = right_->next())
            return unseen(std::move(*batch));
        state_ = CLOSED;
        return std::nullopt;
    case CLOSED:
        return std::nullopt;
    }
    throw std::runtime_error("UnionOperator: invalid state");
}

} // namespace graph::query::execution::operators
