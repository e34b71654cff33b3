#pragma once

#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"

namespace graph::query::execution::operators {

// The leaf of a nested plan that starts from an outer row (the optional side
// of OPTIONAL MATCH, a CALL subquery, a FOREACH body): it yields the row last
// set, once per run. The nested plan owns it; the operator that runs the plan
// keeps a borrowed pointer, sets the row and reopens the plan per outer row.
class RecordInjectorOperator : public PhysicalOperator {
public:
    RecordInjectorOperator() = default;

    // The row the next run yields; kept until replaced.
    void setRecord(Record record) { record_ = std::move(record); }
    const Record &record() const { return record_; }

    void open() override { done_ = false; }
    Batch produce() override;
    void close() override { done_ = true; }
    std::vector<std::string> getOutputVariables() const override { return {}; }
    std::string toString() const override { return "RecordInjector"; }
    std::vector<PhysicalOperator *> getChildren() const override { return {}; }

private:
    Record record_;
    bool done_ = false;
};

} // namespace graph::query::execution::operators
