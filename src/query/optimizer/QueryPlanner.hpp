#pragma once

#include <memory>

#include "query/logical/LogicalOperator.hpp"

namespace graph::storage {
class DataManager;
}
namespace graph::storage::constraints {
class ConstraintManager;
}
namespace graph::query::indexes {
class IndexManager;
}
namespace graph::query::algorithm {
class GraphProjectionManager;
}
namespace graph::query::optimizer {
class Optimizer;
}

namespace graph::query {

// The planning service of one query engine: holds the managers planning
// needs, the named graph projections of the algorithm procedures, and the
// optimizer. Lives as long as the engine and is shared by its queries; it
// takes no lock (the optimizer keeps no state between calls).
class QueryPlanner {
public:
    QueryPlanner(std::shared_ptr<storage::DataManager> dataManager, std::shared_ptr<indexes::IndexManager> indexManager,
                 std::shared_ptr<storage::constraints::ConstraintManager> constraintManager,
                 std::shared_ptr<algorithm::GraphProjectionManager> projectionManager = nullptr);
    ~QueryPlanner();
    QueryPlanner(const QueryPlanner &) = delete;
    QueryPlanner &operator=(const QueryPlanner &) = delete;

    optimizer::Optimizer &getOptimizer() { return *optimizer_; }
    const std::shared_ptr<algorithm::GraphProjectionManager> &getProjectionManager() const {
        return projectionManager_;
    }

    // The optimized plan of a statement as the front end hands it over. Plans
    // that change the schema, control transactions, list schema objects or
    // call a procedure come back as given; EXPLAIN and PROFILE get their
    // statement's plan optimized, so they show and run what a plain run would.
    logical::LogicalPlan optimizePlan(logical::LogicalPlan plan);

    // The parser's rewrite hook: state is the QueryPlanner.
    static logical::LogicalPlan rewrite(void *state, logical::LogicalPlan plan);

private:
    std::shared_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<indexes::IndexManager> indexManager_;
    std::shared_ptr<storage::constraints::ConstraintManager> constraintManager_;
    std::shared_ptr<algorithm::GraphProjectionManager> projectionManager_;
    std::unique_ptr<optimizer::Optimizer> optimizer_;
};

} // namespace graph::query
