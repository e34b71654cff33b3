#pragma once

#include "query/optimizer/OptimizerRule.hpp"

namespace graph::query::optimizer::rules {

// Drops a Sort directly over a NodeScan of v when every sort key is a
// property v.p that the scan fixes by an equality: all rows then carry the
// same key, so the scan's own order already is a sorted order. Scans return
// nodes in id order whatever their access path, so a range or label path
// never lets a Sort go. Stateless.
class SortEliminationRule : public OptimizerRule {
public:
    std::string getName() const override { return "SortEliminationRule"; }
    logical::LogicalPlan apply(logical::LogicalPlan plan, const QueryStatistics &statistics) override;

private:
    // The rewrite of one operator whose inputs are rewritten already.
    logical::LogicalPlan rewriteNode(logical::LogicalPlan plan, const QueryStatistics &statistics);
};

} // namespace graph::query::optimizer::rules
