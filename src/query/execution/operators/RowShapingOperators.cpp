/*
 * Implements the operators that change how many rows flow through a plan: one cuts the stream off,
 * one drops its start, one multiplies rows by the elements of a list and one supplies a single
 * starting row. Each works by pull: produce asks the child for a batch when it needs one and
 * returns nullopt at the end. Progress lives in members that open resets, so a plan has to be
 * opened again before it can run a second time.
 */
#include "query/execution/operators/RowShapingOperators.hpp"

#include "query/StackRoom.hpp"

#include "query/execution/operators/OperatorSupport.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/ParameterExpression.hpp"

namespace graph::query::execution::operators {

namespace {

// Rows [from, to) of batch, moved.
RecordBatch slice(RecordBatch &batch, size_t from, size_t to) {
    // The rows taken are left moved-from in batch, so the caller must not use them afterwards.
    RecordBatch out;
    out.reserve(to - from);
    for (size_t i = from; i < to; ++i)
        out.push_back(std::move(batch[i]));
    return out;
}

} // namespace

void LimitOperator::open() {
    requireStackRoom();
    done_ = 0;
    if (child_)
        child_->open();
}

void LimitOperator::close() {
    if (child_)
        child_->close();
}

std::vector<std::string> LimitOperator::getOutputVariables() const { return inputOutputs(child_); }
std::vector<PhysicalOperator *> LimitOperator::getChildren() const { return inputList(child_); }

Batch LimitOperator::produce() {
    requireStackRoom();
    // Testing the count before pulling means that a limit of 0 never asks the child for a row, and
    // that a limit already reached causes no further work below.
    if (done_ >= count_ || !child_)
        return std::nullopt;
    Batch batch = child_->next();
    if (!batch)
        return std::nullopt;
    // With count 5, 3 rows done and a batch of 4, remaining is 2: the first two rows go out, done_
    // becomes 5 and the next call ends.
    const int64_t remaining = count_ - done_;
    const auto n = static_cast<int64_t>(batch->size());
    if (remaining < n) {
        done_ += remaining;
        return slice(*batch, 0, static_cast<size_t>(remaining));
    }
    done_ += n;
    return batch;
}

void SkipOperator::open() {
    requireStackRoom();
    done_ = 0;
    if (child_)
        child_->open();
}

void SkipOperator::close() {
    if (child_)
        child_->close();
}

std::vector<std::string> SkipOperator::getOutputVariables() const { return inputOutputs(child_); }
std::vector<PhysicalOperator *> SkipOperator::getChildren() const { return inputList(child_); }

Batch SkipOperator::produce() {
    requireStackRoom();
    if (!child_)
        return std::nullopt;
    for (;;) {
        Batch batch = child_->next();
        if (!batch)
            return std::nullopt;
        // Once enough rows have been dropped, batches pass through whole, without being sliced.
        if (done_ >= count_)
            return batch;
        const int64_t remaining = count_ - done_;
        const auto n = static_cast<int64_t>(batch->size());
        // With count 5 and batches of 3, the first batch is dropped whole; then remaining is 2 and
        // the slice from 2 to 3 yields one row. A batch used up exactly is dropped here too, so no
        // empty batch is returned for it.
        if (remaining >= n) {
            done_ += n;
            continue;
        }
        done_ += remaining;
        return slice(*batch, static_cast<size_t>(remaining), batch->size());
    }
}

UnwindOperator::UnwindOperator(PhysicalPlan child, std::string variable,
                               std::shared_ptr<expressions::Expression> listExpression,
                               storage::DataManager *dataManager)
    : child_(std::move(child)), variable_(std::move(variable)), listExpression_(std::move(listExpression)),
      dataManager_(dataManager) {}

// listExpression_ stays null in this form, and that is what makes produce read literalList_.
UnwindOperator::UnwindOperator(PhysicalPlan child, std::string variable, std::vector<PropertyValue> literalList)
    : child_(std::move(child)), variable_(std::move(variable)), literalList_(std::move(literalList)) {}

UnwindOperator::~UnwindOperator() = default;

void UnwindOperator::open() {
    requireStackRoom();
    if (child_)
        child_->open();
    // The cursor is the batch, the row in it and the element in that row's list; all are reset
    // together, so a run that stopped halfway leaves no position behind.
    currentBatch_.reset();
    currentList_ = PropertyList();
    listSource_ = nullptr;
    rowIndex_ = 0;
    elementIndex_ = 0;
    needList_ = true;
    inputEnded_ = false;
}

void UnwindOperator::close() {
    currentBatch_.reset();
    currentList_ = PropertyList();
    // The pointer may refer to a parameter of the run that is ending, so it must not survive into
    // the next one.
    listSource_ = nullptr;
    if (child_)
        child_->close();
}

std::vector<std::string> UnwindOperator::getOutputVariables() const {
    std::vector<std::string> names = inputOutputs(child_);
    names.push_back(variable_);
    return names;
}

std::vector<PhysicalOperator *> UnwindOperator::getChildren() const { return inputList(child_); }

std::string UnwindOperator::toString() const {
    if (listExpression_)
        return "Unwind(" + variable_ + ", expr=" + listExpression_->toString() + ")";
    return "Unwind(" + variable_ + ", size=" + std::to_string(literalList_.size()) + ")";
}

// A list parameter is read where the run holds it: copying a large import
// would double what it takes.
const PropertyList *UnwindOperator::parameterList() const {
    // This test is what permits the static_cast below.
    if (listExpression_->getType() != expressions::ExpressionType::PARAMETER)
        return nullptr;
    const auto *parameters = parametersOf(executionContext);
    if (parameters == nullptr)
        return nullptr;
    const auto found =
        parameters->find(static_cast<const expressions::ParameterExpression &>(*listExpression_).getParameterName());
    // A missing parameter or one that is not a list goes back to produce as null and takes the
    // ordinary evaluation, where null and scalars are handled.
    if (found == parameters->end() || found->second.getType() != PropertyType::LIST)
        return nullptr;
    return &found->second.asList();
}

Batch UnwindOperator::produce() {
    requireStackRoom();
    // Room is taken as rows come, not a full batch up front: in a chain of
    // clauses every level holds its batch while it pulls the level below.
    RecordBatch output;
    while (output.size() < kBatchRows) {
        // An empty batch from the child also satisfies this test and is simply replaced by the
        // next one.
        if (!currentBatch_ || rowIndex_ >= currentBatch_->size()) {
            // Pulling an ended input again would walk the whole chain below
            // once more per call.
            currentBatch_ = child_ && !inputEnded_ ? child_->next() : std::nullopt;
            if (!currentBatch_) {
                inputEnded_ = true;
                break;
            }
            rowIndex_ = 0;
            elementIndex_ = 0;
            needList_ = true;
            continue;
        }
        const Record &row = (*currentBatch_)[rowIndex_];
        // The list is fetched once per input row, not once per call. A single row with 2500
        // elements leaves as 1000, 1000 and 500 rows, and needList_ stays false in between so that
        // the expression is not evaluated again.
        if (needList_) {
            needList_ = false;
            listSource_ = nullptr;
            // The assignment inside the condition is intended: a list parameter is used in place,
            // and only when there is none does the evaluation fill currentList_.
            if (listExpression_ && (listSource_ = parameterList()) == nullptr) {
                PropertyValue value = expressions::evaluateExpression(
                    listExpression_.get(), row, dataManager_, parametersOf(executionContext), guardOf(executionContext));
                // A list is held as the value gave it: its elements stay
                // shared with the row or collect that made them.
                if (value.isNull())
                    currentList_ = PropertyList();
                else if (value.getType() == PropertyType::LIST)
                    currentList_ = std::move(value);
                else
                    currentList_ = PropertyList{std::move(value)};
            }
        }
        const PropertyList &list = listSource_ != nullptr ? *listSource_ : listExpression_ ? currentList_.asList() : literalList_;
        // Every output row is a copy of the same input row, so the cost is worked out once and
        // charged before each copy.
        const RowCopyCost cost = RowCopyCost::of(row);
        // About what this row's list and the input's other rows will give.
        if (output.capacity() == 0)
            output.reserve(
                std::min<uint64_t>(kBatchRows, list.size() - elementIndex_ + currentBatch_->size() - rowIndex_ - 1));
        // The loop stops at the end of the list or at a full batch; in the second case
        // elementIndex_ marks where the next call goes on.
        while (elementIndex_ < list.size() && output.size() < kBatchRows) {
            cost.charge(executionContext);
            Record out = row;
            out.setValue(variable_, list[elementIndex_++]);
            output.push_back(std::move(out));
        }
        // An empty list arrives here at once, so its row is passed over without output.
        if (elementIndex_ >= list.size()) {
            ++rowIndex_;
            elementIndex_ = 0;
            needList_ = true;
        }
    }
    // The outer loop can leave output empty only through the break at the end of the input, so an
    // empty output does mean the end.
    if (output.empty())
        return std::nullopt;
    return output;
}

Batch SingleRowOperator::produce() {
    requireStackRoom();
    if (done_)
        return std::nullopt;
    done_ = true;
    // The batch holds one default-constructed record, which gives operators above a row to work
    // on.
    return RecordBatch(1);
}

} // namespace graph::query::execution::operators
