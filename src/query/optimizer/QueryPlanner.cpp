/*
 * Decides whether a statement's plan goes through the optimizer, by the type of its root operator
 * alone. An ordinary root hands the whole tree over. Under EXPLAIN or PROFILE the child is judged
 * by the same test, optimized on its own and put back below its parent. The parser reaches
 * optimizePlan through rewrite, which gets the planner back from an untyped pointer.
 */
#include "query/optimizer/QueryPlanner.hpp"

#include "query/optimizer/Optimizer.hpp"

namespace graph::query {

using logical::LogicalOperatorType;

namespace {

// A type not listed here is optimized, so a new root that must come back as given needs its own
// case.
bool optimizable(LogicalOperatorType type) {
    switch (type) {
    case LogicalOperatorType::CreateIndex:
    case LogicalOperatorType::DropIndex:
    case LogicalOperatorType::ShowIndexes:
    case LogicalOperatorType::CreateVectorIndex:
    case LogicalOperatorType::CreateConstraint:
    case LogicalOperatorType::DropConstraint:
    case LogicalOperatorType::ShowConstraints:
    case LogicalOperatorType::TransactionControl:
    case LogicalOperatorType::CallProcedure:
    case LogicalOperatorType::Explain:
    case LogicalOperatorType::Profile:
        return false;
    default:
        return true;
    }
}

} // namespace

QueryPlanner::QueryPlanner(std::shared_ptr<storage::DataManager> dataManager,
                           std::shared_ptr<indexes::IndexManager> indexManager,
                           std::shared_ptr<storage::constraints::ConstraintManager> constraintManager,
                           std::shared_ptr<algorithm::GraphProjectionManager> projectionManager)
    : dataManager_(std::move(dataManager)), indexManager_(std::move(indexManager)),
      constraintManager_(std::move(constraintManager)), projectionManager_(std::move(projectionManager)),
      // No statistics: index choice needs none (the fixed preference applies).
      optimizer_(std::make_unique<optimizer::Optimizer>(indexManager_, nullptr)) {}

QueryPlanner::~QueryPlanner() = default;

logical::LogicalPlan QueryPlanner::optimizePlan(logical::LogicalPlan plan) {
    if (!plan)
        return plan;
    const LogicalOperatorType type = plan->getType();
    if (type == LogicalOperatorType::Explain || type == LogicalOperatorType::Profile) {
        // The optimizer takes ownership and may return another root, hence detach and set again; a
        // nested EXPLAIN or a schema statement goes back unoptimized.
        logical::LogicalPlan statement = plan->detachChild(0);
        if (statement && optimizable(statement->getType()))
            statement = optimizer_->optimize(std::move(statement));
        plan->setChild(0, std::move(statement));
        return plan;
    }
    if (!optimizable(type))
        return plan;
    return optimizer_->optimize(std::move(plan));
}

logical::LogicalPlan QueryPlanner::rewrite(void *state, logical::LogicalPlan plan) {
    // state must point to a live QueryPlanner: the cast cannot check it.
    return static_cast<QueryPlanner *>(state)->optimizePlan(std::move(plan));
}

} // namespace graph::query
