#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"

namespace graph::query::execution::operators {

// PROFILE: passes the child's rows through unchanged, then one row per timing
// counter recorded meanwhile ("phase", "total_time_ms", "calls"), always one
// for the whole run ("statement"). Declares the child's columns followed by
// those three, so a host reads the query's rows with the timing columns null
// and the timing rows with the query's columns null; a child that answers a
// column of one of those names is refused (the host could not tell the rows
// apart). A child whose statement answers no rows (childRows false) is run
// for its effects: its rows are dropped and only the timing columns declared.
// Recording is process-wide: on from open until the report or close. Owns its
// child.
class ProfileOperator : public PhysicalOperator {
public:
    // Throws std::runtime_error naming the column when the child's rows
    // (childRows) have a column named as a timing column.
    explicit ProfileOperator(PhysicalPlan child, bool childRows = true);
    ~ProfileOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override { return "Profile"; }
    std::vector<PhysicalOperator *> getChildren() const override;
    void setRowsRead(bool read) override;

private:
    enum class State : int32_t { Passing = 0, ReportDue = 1, Finished = 2 };

    PhysicalPlan child_;
    bool childRows_;
    State state_ = State::Passing;
    // Time spent in the child's open and pulls so far.
    uint64_t runNanos_ = 0;
};

} // namespace graph::query::execution::operators
