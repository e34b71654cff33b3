#pragma once

#include "query/optimizer/OptimizerRule.hpp"

namespace graph::query::optimizer::rules {

// Folds boolean literals out of Filter predicates, drops Filters on true and
// the outer of two stacked Filters that test the same text. A Filter keeps
// rows whose predicate is true, so folds that only hold for that test (x AND
// true to x) are safe there and nowhere else. Two different stacked Filters
// stay two: the lower one drops rows before the upper one reads them, and AND
// evaluates both sides, so one Filter of both would raise the upper one's
// errors on rows the lower one drops (a pattern's map before the WHERE).
// Stateless.
class PredicateSimplificationRule : public OptimizerRule {
public:
    std::string getName() const override { return "PredicateSimplificationRule"; }
    logical::LogicalPlan apply(logical::LogicalPlan plan, const QueryStatistics &statistics) override;

    // The top of expression folded once (operands are not descended into), or
    // expression itself when nothing applies.
    static logical::ExpressionPtr simplify(const logical::ExpressionPtr &expression);

private:
    // The rewrite of one operator whose inputs are rewritten already.
    logical::LogicalPlan rewriteNode(logical::LogicalPlan plan, const QueryStatistics &statistics);
};

} // namespace graph::query::optimizer::rules
