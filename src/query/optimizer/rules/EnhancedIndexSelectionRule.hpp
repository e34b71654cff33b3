#pragma once

#include <memory>

#include "query/optimizer/OptimizerRule.hpp"

namespace graph::query::indexes {
class IndexManager;
}
namespace graph::query::logical {
class LogicalNodeScan;
class LogicalOperator;
}

namespace graph::query::optimizer::rules {

// Records on every NodeScan the access path it is expected to take
// (accessPath) and attaches a composite-index lookup when the scan's literal
// equalities cover exactly the keys of a composite index. With statistics the
// cheapest path by estimated rows wins; without (all counts zero) the fixed
// preference composite > equality > range > label > all nodes, which is the
// one the plan converter applies at run time. Holds the shared index manager
// and nothing else; the index questions take its own locks.
class EnhancedIndexSelectionRule : public OptimizerRule {
public:
    explicit EnhancedIndexSelectionRule(std::shared_ptr<indexes::IndexManager> indexManager)
        : indexManager_(std::move(indexManager)) {}
    std::string getName() const override { return "EnhancedIndexSelectionRule"; }
    logical::LogicalPlan apply(logical::LogicalPlan plan, const QueryStatistics &statistics) override;

    void selectAccessPath(logical::LogicalNodeScan &scan, const QueryStatistics &statistics) const;

    // Gives every NodeScan below a Filter the comparisons of its indexed keys
    // with values the same for every row that the Filter holds
    // (constantBounds), replacing those of an earlier run.
    void attachConstantBounds(logical::LogicalOperator *root) const;

private:
    void visit(logical::LogicalOperator *node, const QueryStatistics &statistics) const;

    std::shared_ptr<indexes::IndexManager> indexManager_;
};

} // namespace graph::query::optimizer::rules
