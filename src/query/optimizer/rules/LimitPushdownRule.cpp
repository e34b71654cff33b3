/*
 * Swaps a Limit with the Project directly beneath it, working bottom-up over the plan. A Limit
 * that has just moved is not visited again in the same pass, so over two stacked Projects it sinks
 * by one per pass.
 */
#include "query/optimizer/rules/LimitPushdownRule.hpp"

#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/optimizer/rules/RuleSupport.hpp"

namespace graph::query::optimizer::rules {

using logical::LogicalOperatorType;
using logical::LogicalPlan;

LogicalPlan LimitPushdownRule::apply(LogicalPlan plan, const QueryStatistics &statistics) {
    return rewriteBottomUp(std::move(plan), [&](LogicalPlan node) { return rewriteNode(std::move(node), statistics); });
}

LogicalPlan LimitPushdownRule::rewriteNode(LogicalPlan plan, const QueryStatistics &) {
    if (!plan || plan->getType() != LogicalOperatorType::Limit)
        return plan;
    auto &limit = static_cast<logical::LogicalLimit &>(*plan);
    if (!limit.child || limit.child->getType() != LogicalOperatorType::Project)
        return plan;
    auto &project = static_cast<logical::LogicalProject &>(*limit.child);
    if (project.distinct || !project.child)
        return plan;
    const int64_t count = limit.count;
    // From here projectPlan owns the Project, which keeps the project reference valid once the old
    // Limit is destroyed with plan.
    LogicalPlan projectPlan = limit.detachChild(0);
    project.setChild(0, std::make_unique<logical::LogicalLimit>(project.detachChild(0), count));
    return projectPlan;
}

} // namespace graph::query::optimizer::rules
