#pragma once

#include <memory>
#include <vector>

#include "query/logical/LogicalOperator.hpp"
#include "query/optimizer/OptimizerRule.hpp"

namespace graph::storage {
class DataManager;
}
namespace graph::query::indexes {
class IndexManager;
}

namespace graph::query::optimizer {

class StatisticsProvider;

// Rewrites logical plans with the seven rules, in passes: a pass runs every
// rule in order, and another pass follows only when some rule changed the
// root operator's own text (deeper rewrites never need one); at most 10
// passes. Statistics come from the provider, which exists only when a data
// manager is given; without one every rule sees zero counts. Shared by all
// queries of an engine: the rules keep no state, so optimize may run on
// several threads at once.
class Optimizer {
public:
    static constexpr int kMaxPasses = 10;

    Optimizer(std::shared_ptr<indexes::IndexManager> indexManager, std::shared_ptr<storage::DataManager> dataManager);
    ~Optimizer();

    // Consumes plan; null gives null.
    logical::LogicalPlan optimize(logical::LogicalPlan plan);
    logical::LogicalPlan runRulePasses(logical::LogicalPlan plan, const QueryStatistics &statistics);

    // Replaces the rule list (tests drive the pass loop with rules of their own).
    void setRules(std::vector<std::unique_ptr<OptimizerRule>> rules) { rules_ = std::move(rules); }
    const std::vector<std::unique_ptr<OptimizerRule>> &rules() const { return rules_; }

private:
    void createRules();

    std::shared_ptr<indexes::IndexManager> indexManager_;
    std::unique_ptr<StatisticsProvider> statisticsProvider_;
    std::vector<std::unique_ptr<OptimizerRule>> rules_;
};

} // namespace graph::query::optimizer
