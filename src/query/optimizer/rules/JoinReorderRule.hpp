#pragma once

#include <vector>

#include "query/optimizer/OptimizerRule.hpp"

namespace graph::query::optimizer::rules {

// Flattens each tree of Joins into its inputs, orders them by estimated rows
// (ties keep their written order) and rebuilds a left-deep tree. A tree is
// left as written when any input writes, calls out (procedures, subqueries),
// holds a single-row leaf (which a nested plan fills with the outer row) or
// shares a variable with another input: moving such an input could change
// what it sees or what the others see. Stateless.
class JoinReorderRule : public OptimizerRule {
public:
    std::string getName() const override { return "JoinReorderRule"; }
    logical::LogicalPlan apply(logical::LogicalPlan plan, const QueryStatistics &statistics) override;

    static double estimateCardinality(const logical::LogicalOperator *node, const QueryStatistics &statistics);

private:
    // The rewrite of one operator whose inputs are rewritten already.
    logical::LogicalPlan rewriteNode(logical::LogicalPlan plan, const QueryStatistics &statistics);
    static void collectJoinInputs(logical::LogicalPlan tree, std::vector<logical::LogicalPlan> &inputs);
};

} // namespace graph::query::optimizer::rules
