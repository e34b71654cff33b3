#pragma once

#include <set>
#include <string>

#include "query/optimizer/OptimizerRule.hpp"

namespace graph::query::optimizer::rules {

// Notes on every Project the variables the operators above it read
// (LogicalProject::requiredVariables). Changes no shape and no text, so it
// never makes the optimizer run another pass. Stateless.
class ProjectionPushdownRule : public OptimizerRule {
public:
    std::string getName() const override { return "ProjectionPushdownRule"; }
    logical::LogicalPlan apply(logical::LogicalPlan plan, const QueryStatistics &statistics) override;

private:
    static void propagate(logical::LogicalOperator *node, std::set<std::string> required);
};

} // namespace graph::query::optimizer::rules
