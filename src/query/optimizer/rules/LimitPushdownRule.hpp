#pragma once

#include "query/optimizer/OptimizerRule.hpp"

namespace graph::query::optimizer::rules {

// Moves a Limit below a Project without DISTINCT, so the columns are
// computed only for the rows kept. A DISTINCT Project keeps its Limit above:
// it may drop rows the Limit would count. Stateless.
class LimitPushdownRule : public OptimizerRule {
public:
    std::string getName() const override { return "LimitPushdownRule"; }
    logical::LogicalPlan apply(logical::LogicalPlan plan, const QueryStatistics &statistics) override;

private:
    // The rewrite of one operator whose inputs are rewritten already.
    logical::LogicalPlan rewriteNode(logical::LogicalPlan plan, const QueryStatistics &statistics);
};

} // namespace graph::query::optimizer::rules
