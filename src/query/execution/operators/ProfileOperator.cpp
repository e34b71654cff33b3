/*
 * Runs a child plan with the timing counters switched on and, once the child is drained, turns
 * those counters into rows. open() resets the counters and runNanos_ before it opens the child, so
 * the child's opening is measured too. produce() then moves from Passing to ReportDue when the
 * child has no more batches, and to Finished with the single report batch; later pulls yield
 * nothing until open() starts over.
 */
#include "query/execution/operators/ProfileOperator.hpp"

#include "query/StackRoom.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "core/TimingStatistics.hpp"
#include "query/execution/operators/OperatorSupport.hpp"

namespace graph::query::execution::operators {

namespace {

const std::vector<std::string> &timingColumns() {
    static const std::vector<std::string> columns{"phase", "total_time_ms", "calls"};
    return columns;
}

// The phase that times the whole run, reported even when nothing inside
// recorded a counter of its own.
constexpr const char *kRunPhase = "statement";

} // namespace

ProfileOperator::ProfileOperator(PhysicalPlan child, bool childRows) : child_(std::move(child)), childRows_(childRows) {
    if (!childRows_)
        return;
    // Reads child_, since the parameter child has already been moved from. Without a child the
    // list is empty and nothing is refused.
    for (const std::string &column : inputOutputs(child_))
        if (std::find(timingColumns().begin(), timingColumns().end(), column) != timingColumns().end())
            throw std::runtime_error("PROFILE cannot run a statement with a column named '" + column +
                                     "': its timing rows use that column; rename it with AS");
}

ProfileOperator::~ProfileOperator() = default;

void ProfileOperator::open() {
    requireStackRoom();
    TimingStatistics::setEnabled(true);
    TimingStatistics::reset();
    runNanos_ = 0;
    state_ = State::Passing;
    const auto start = std::chrono::steady_clock::now();
    if (child_)
        child_->open();
    runNanos_ += TimingStatistics::nanosSince(start);
}

void ProfileOperator::close() {
    if (child_)
        child_->close();
    // Also needed after an early stop, such as an error or a LIMIT above, where produce() never
    // reached its report.
    TimingStatistics::setEnabled(false);
}

void ProfileOperator::setRowsRead(bool read) {
    // Rows of a statement that answers none are never read, whatever reads the
    // timing rows.
    if (child_)
        child_->setRowsRead(read && childRows_);
}

std::vector<std::string> ProfileOperator::getOutputVariables() const {
    std::vector<std::string> names;
    if (childRows_)
        names = inputOutputs(child_);
    names.insert(names.end(), timingColumns().begin(), timingColumns().end());
    return names;
}

std::vector<PhysicalOperator *> ProfileOperator::getChildren() const { return inputList(child_); }

Batch ProfileOperator::produce() {
    requireStackRoom();
    // With childRows_ false one call loops here until the child is drained, dropping each batch.
    while (state_ == State::Passing) {
        if (!child_) {
            state_ = State::ReportDue;
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        Batch batch = child_->next();
        // Only the time inside the child counts, not what the caller does between pulls; the last,
        // empty pull is included.
        runNanos_ += TimingStatistics::nanosSince(start);
        if (!batch)
            state_ = State::ReportDue;
        else if (childRows_)
            return batch;
    }
    if (state_ != State::ReportDue)
        return std::nullopt;
    state_ = State::Finished;
    TimingStatistics::Snapshot snapshot = TimingStatistics::takeSnapshot();
    TimingStatistics::setEnabled(false);
    // A reference into the snapshot, which gains the entry if no counter had that name; otherwise
    // the run is added to it. It must be updated before entries copies the map.
    TimingStatistics::TimingEntry &run = snapshot[kRunPhase];
    run.totalNanos += runNanos_;
    run.count += 1;
    // Sorted by name so the report reads the same from run to run.
    std::vector<std::pair<std::string, TimingStatistics::TimingEntry>> entries(snapshot.begin(), snapshot.end());
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    RecordBatch rows;
    rows.reserve(entries.size());
    for (const auto &[phase, entry] : entries) {
        Record row;
        row.setValue("phase", PropertyValue(phase));
        // Nanoseconds to milliseconds as a fraction: 2,500,000 becomes 2.5.
        row.setValue("total_time_ms", PropertyValue(static_cast<double>(entry.totalNanos) / 1'000'000.0));
        row.setValue("calls", PropertyValue(static_cast<int64_t>(entry.count)));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace graph::query::execution::operators
