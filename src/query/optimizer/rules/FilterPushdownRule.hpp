#pragma once

#include <set>
#include <string>
#include <vector>

#include "query/optimizer/OptimizerRule.hpp"

namespace graph::query::logical {
class LogicalNodeScan;
}

namespace graph::query::optimizer::rules {

// Splits conjunctions into one Filter each and moves every Filter as far down
// as it keeps meaning the same rows:
//  - below a Project only when each variable it reads passes through the
//    Project unchanged (`WITH a` or `a AS a`), never through a rename or a
//    computed column;
//  - into the one input of a Join that binds all its variables (and the
//    other input binds none of them);
//  - below a traversal or named path when its input binds all its variables;
//  - into a NodeScan of v as v.p = literal (not null), v.p = $param, or a
//    bound v.p < literal (number or string) merged into the scan's ranges.
// A Filter that reads no variable stays where it is. Conjuncts keep their
// written order where they land together. One that may fail (planner::mayFail)
// stays where it was written, tested beside the conjuncts that stay there, so
// it raises only for rows the pattern and the other conditions keep; an early
// copy of it (LogicalFilter::keepsFailing, which keeps the rows it fails on)
// goes as far as a condition that cannot fail would, unless it calls rand()
// or the like (the first 16 of a condition only). A later pass finds the
// copy already there. Stateless.
class FilterPushdownRule : public OptimizerRule {
public:
    std::string getName() const override { return "FilterPushdownRule"; }
    logical::LogicalPlan apply(logical::LogicalPlan plan, const QueryStatistics &statistics) override;

    // Appends the conjuncts of expression (deep copies) in written order.
    static void splitConjuncts(const logical::ExpressionPtr &expression, std::vector<logical::ExpressionPtr> &out);
    // Adds predicate to scan when it is one of the forms above; false leaves
    // the scan unchanged.
    static bool absorbIntoScan(logical::LogicalNodeScan &scan, const logical::ExpressionPtr &predicate);

private:
    // The rewrite of one operator whose inputs are rewritten already.
    logical::LogicalPlan rewriteNode(logical::LogicalPlan plan, const QueryStatistics &statistics);
    // Sinks a Filter holding one conjunct that cannot fail, or an early copy.
    logical::LogicalPlan pushSingle(logical::LogicalPlan filter, const QueryStatistics &statistics, bool early);
    // input with an early copy of predicate, tagged tag, pushed into it;
    // input unchanged when the copy would stay on top of it.
    logical::LogicalPlan withEarlyCopy(logical::LogicalPlan input, const logical::ExpressionPtr &predicate,
                                       const QueryStatistics &statistics, uint64_t tag);
};

} // namespace graph::query::optimizer::rules
