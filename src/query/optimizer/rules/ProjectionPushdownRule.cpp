#include "query/optimizer/rules/ProjectionPushdownRule.hpp"

#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "query/optimizer/rules/RuleSupport.hpp"

namespace graph::query::optimizer::rules {

using logical::LogicalOperatorType;

logical::LogicalPlan ProjectionPushdownRule::apply(logical::LogicalPlan plan, const QueryStatistics &) {
    propagate(plan.get(), {});
    return plan;
}

void ProjectionPushdownRule::propagate(logical::LogicalOperator *node, std::set<std::string> required) {
    if (node == nullptr)
        return;
    requireStackRoom();
    switch (node->getType()) {
    case LogicalOperatorType::Filter:
        planner::collectReferencedVariables(static_cast<logical::LogicalFilter *>(node)->predicate.get(), required);
        break;
    case LogicalOperatorType::Project: {
        auto *project = static_cast<logical::LogicalProject *>(node);
        if (!required.empty())
            project->requiredVariables = required;
        required.clear();
        for (const logical::ProjectionItem &item : project->items)
            planner::collectReferencedVariables(item.expression.get(), required);
        break;
    }
    case LogicalOperatorType::Aggregate: {
        const std::vector<std::string> outputs = node->getOutputVariables();
        required = std::set<std::string>(outputs.begin(), outputs.end());
        break;
    }
    default:
        break;
    }
    for (logical::LogicalOperator *child : node->getChildren())
        propagate(child, required);
}

} // namespace graph::query::optimizer::rules
