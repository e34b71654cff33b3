#pragma once

#include <string>

#include "query/logical/LogicalOperator.hpp"
#include "query/optimizer/QueryStatistics.hpp"

namespace graph::query::optimizer {

// One rewrite of a logical plan. A rule never changes the rows the plan
// returns. Rule objects are shared by every query of an engine, so apply
// keeps no state between calls and may run on several threads at once.
class OptimizerRule {
public:
    virtual ~OptimizerRule() = default;
    // The class name, without namespace.
    virtual std::string getName() const = 0;
    // Takes the plan and returns the rewritten one (the same tree changed in
    // place, or a rebuilt one).
    virtual logical::LogicalPlan apply(logical::LogicalPlan plan, const QueryStatistics &statistics) = 0;

protected:
    OptimizerRule() = default;
};

} // namespace graph::query::optimizer
