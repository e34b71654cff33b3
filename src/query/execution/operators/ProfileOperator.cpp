#include "query/execution/operators/ProfileOperator.hpp"

#include "query/StackRoom.hpp"

#include <algorithm>

#include "core/TimingStatistics.hpp"
#include "query/execution/operators/OperatorSupport.hpp"

namespace graph::query::execution::operators {

namespace {

const std::vector<std::string> &timingColumns() {
    static const std::vector<std::string> columns{"phase", "total_time_ms", "calls"};
    return columns;
}

} // namespace

ProfileOperator::~ProfileOperator() = default;

void ProfileOperator::open() {
    requireStackRoom();
    TimingStatistics::setEnabled(true);
    TimingStatistics::reset();
    if (child_)
        child_->open();
    state_ = State::Passing;
}

void ProfileOperator::close() {
    if (child_)
        child_->close();
    TimingStatistics::setEnabled(false);
}

std::vector<std::string> ProfileOperator::getOutputVariables() const {
    std::vector<std::string> names = inputOutputs(child_);
    for (const std::string &column : timingColumns())
        if (std::find(names.begin(), names.end(), column) == names.end())
            names.push_back(column);
    return names;
}

std::vector<PhysicalOperator *> ProfileOperator::getChildren() const { return inputList(child_); }

Batch ProfileOperator::next() {
    requireStackRoom();
    if (state_ == State::Passing) {
        if (!child_)
            return std::nullopt;
        Batch batch = child_->next();
        if (batch)
            return batch;
        state_ = State::ReportDue;
    }
    if (state_ != State::ReportDue)
        return std::nullopt;
    state_ = State::Finished;
    TimingStatistics::Snapshot snapshot = TimingStatistics::takeSnapshot();
    TimingStatistics::setEnabled(false);
    if (snapshot.empty())
        return std::nullopt;
    // Sorted by name so the report reads the same from run to run.
    std::vector<std::pair<std::string, TimingStatistics::TimingEntry>> entries(snapshot.begin(), snapshot.end());
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    RecordBatch rows;
    rows.reserve(entries.size());
    for (const auto &[phase, entry] : entries) {
        Record row;
        row.setValue("phase", PropertyValue(phase));
        row.setValue("total_time_ms", PropertyValue(static_cast<double>(entry.totalNanos) / 1'000'000.0));
        row.setValue("calls", PropertyValue(static_cast<int64_t>(entry.count)));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace graph::query::execution::operators
