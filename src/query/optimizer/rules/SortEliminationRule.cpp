#include "query/optimizer/rules/SortEliminationRule.hpp"

#include <algorithm>

#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "query/optimizer/rules/RuleSupport.hpp"

namespace graph::query::optimizer::rules {

using logical::LogicalOperatorType;
using logical::LogicalPlan;

namespace {

bool fixedByEquality(const logical::LogicalNodeScan &scan, const std::string &key) {
    return std::any_of(scan.propertyFilters.begin(), scan.propertyFilters.end(),
                       [&key](const auto &entry) { return entry.first == key && !entry.second.isNull(); }) ||
           std::any_of(scan.parameterFilters.begin(), scan.parameterFilters.end(),
                       [&key](const auto &entry) { return entry.first == key; });
}

} // namespace

LogicalPlan SortEliminationRule::apply(LogicalPlan plan, const QueryStatistics &statistics) {
    return rewriteBottomUp(std::move(plan), [&](LogicalPlan node) { return rewriteNode(std::move(node), statistics); });
}

LogicalPlan SortEliminationRule::rewriteNode(LogicalPlan plan, const QueryStatistics &) {
    if (!plan || plan->getType() != LogicalOperatorType::Sort)
        return plan;
    auto &sort = static_cast<logical::LogicalSort &>(*plan);
    if (!sort.child || sort.child->getType() != LogicalOperatorType::NodeScan || sort.sortItems.empty())
        return plan;
    const auto &scan = static_cast<const logical::LogicalNodeScan &>(*sort.child);
    const bool redundant = std::all_of(sort.sortItems.begin(), sort.sortItems.end(), [&scan](const auto &item) {
        const std::string *key = propertyOf(item.expression.get(), scan.variable);
        return key != nullptr && fixedByEquality(scan, *key);
    });
    return redundant ? sort.detachChild(0) : std::move(plan);
}

} // namespace graph::query::optimizer::rules
