#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"

namespace graph::query::execution::operators {

// PROFILE: passes the child's rows through unchanged, then one row per timing
// counter recorded meanwhile ("phase", "total_time_ms", "calls"). Declares the
// child's columns followed by those three, so a host reads the query's rows
// with the timing columns null and the timing rows with the query's columns
// null. Recording is process-wide: on from open until the report or close.
// Owns its child.
class ProfileOperator : public PhysicalOperator {
public:
    explicit ProfileOperator(PhysicalPlan child) : child_(std::move(child)) {}
    ~ProfileOperator() override;

    void open() override;
    Batch next() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override { return "Profile"; }
    std::vector<PhysicalOperator *> getChildren() const override;

private:
    enum class State : int32_t { Passing = 0, ReportDue = 1, Finished = 2 };

    PhysicalPlan child_;
    State state_ = State::Passing;
};

} // namespace graph::query::execution::operators
