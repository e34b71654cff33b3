/*
 * Walks the plan from the root down, carrying the set of variable names read so far, and records
 * that set on the Projects it meets. Operators without a case of their own pass the set on
 * unchanged.
 */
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

void ProjectionPushdownRule::propagate(logical::LogicalOperator *root, std::set<std::string> required) {
    // Each operator with what the ones above it read; a loop, as plans are as
    // deep as their statements are long.
    std::vector<std::pair<logical::LogicalOperator *, std::set<std::string>>> pending;
    pending.emplace_back(root, std::move(required));
    while (!pending.empty()) {
        auto [node, names] = std::move(pending.back());
        pending.pop_back();
        if (node == nullptr)
            continue;
        switch (node->getType()) {
        case LogicalOperatorType::Filter:
            // A Filter adds to the set rather than replacing it, because what is read above it
            // must also come through it.
            planner::collectReferencedVariables(static_cast<logical::LogicalFilter *>(node)->predicate.get(), names);
            break;
        case LogicalOperatorType::Project: {
            auto *project = static_cast<logical::LogicalProject *>(node);
            // An empty set leaves requiredVariables untouched, as for a Project at the root.
            if (!names.empty())
                project->requiredVariables = names;
            // Below a Project only its own items matter. For a Project of b over a Filter on a,
            // the set is {b} below the Project and {a, b} below the Filter.
            names.clear();
            for (const logical::ProjectionItem &item : project->items)
                planner::collectReferencedVariables(item.expression.get(), names);
            break;
        }
        case LogicalOperatorType::Aggregate: {
            const std::vector<std::string> outputs = node->getOutputVariables();
            names = std::set<std::string>(outputs.begin(), outputs.end());
            break;
        }
        default:
            break;
        }
        for (logical::LogicalOperator *child : node->getChildren())
            pending.emplace_back(child, names);
    }
}

} // namespace graph::query::optimizer::rules
