/*
 * Runs a logical plan through an ordered list of rewrite rules until a pass leaves the root's text
 * unchanged or the pass limit is reached. The constructor sets up the statistics source and the
 * default rules; optimize takes one statistics snapshot, and every rule in every pass of that call
 * sees the same figures.
 */
#include "query/optimizer/Optimizer.hpp"

#include "query/optimizer/StatisticsProvider.hpp"
#include "query/optimizer/rules/EnhancedIndexSelectionRule.hpp"
#include "query/optimizer/rules/FilterPushdownRule.hpp"
#include "query/optimizer/rules/JoinReorderRule.hpp"
#include "query/optimizer/rules/LimitPushdownRule.hpp"
#include "query/optimizer/rules/PredicateSimplificationRule.hpp"
#include "query/optimizer/rules/ProjectionPushdownRule.hpp"
#include "query/optimizer/rules/SortEliminationRule.hpp"

namespace graph::query::optimizer {

Optimizer::Optimizer(std::shared_ptr<indexes::IndexManager> indexManager,
                     std::shared_ptr<storage::DataManager> dataManager)
    : indexManager_(std::move(indexManager)) {
    // The member indexManager_ is passed on because the parameter of the same name was already
    // moved from in the initializer list.
    if (dataManager)
        statisticsProvider_ = std::make_unique<StatisticsProvider>(std::move(dataManager), indexManager_);
    createRules();
}

// Defined here, where StatisticsProvider is a complete type; the header only forward-declares it,
// and unique_ptr needs the full type to delete it.
Optimizer::~Optimizer() = default;

void Optimizer::createRules() {
    rules_.push_back(std::make_unique<rules::PredicateSimplificationRule>());
    rules_.push_back(std::make_unique<rules::FilterPushdownRule>());
    rules_.push_back(std::make_unique<rules::ProjectionPushdownRule>());
    rules_.push_back(std::make_unique<rules::EnhancedIndexSelectionRule>(indexManager_));
    rules_.push_back(std::make_unique<rules::JoinReorderRule>());
    rules_.push_back(std::make_unique<rules::SortEliminationRule>());
    rules_.push_back(std::make_unique<rules::LimitPushdownRule>());
}

logical::LogicalPlan Optimizer::optimize(logical::LogicalPlan plan) {
    if (!plan)
        return plan;
    // Read afresh each time: the figures are counters, cheap and never stale.
    const QueryStatistics statistics =
        statisticsProvider_ ? statisticsProvider_->computeStatistics() : QueryStatistics{};
    return runRulePasses(std::move(plan), statistics);
}

logical::LogicalPlan Optimizer::runRulePasses(logical::LogicalPlan plan, const QueryStatistics &statistics) {
    if (!plan || rules_.empty())
        return plan;
    // The limit ends the loop even if rules keep undoing each other's changes. If pass 1 changes
    // the root's text and pass 2 does not, the loop stops after pass 2.
    for (int pass = 1; pass <= kMaxPasses; ++pass) {
        bool changed = false;
        for (const auto &rule : rules_) {
            // The text must be taken before the call, since apply consumes the plan.
            const std::string before = plan->toString();
            plan = rule->apply(std::move(plan), statistics);
            // A rule never drops the whole plan; if one did, nothing is left to rewrite.
            if (!plan)
                return plan;
            changed = changed || plan->toString() != before;
        }
        if (!changed)
            break;
    }
    return plan;
}

} // namespace graph::query::optimizer
