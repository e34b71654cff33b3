#pragma once

#include <memory>
#include <string>

#include "query/execution/PhysicalOperator.hpp"
#include "query/execution/operators/RowPredicates.hpp"

namespace graph::query::execution::operators {

// Keeps the child's rows for which a WHERE expression or a fixed row
// predicate holds. Never hands out an empty batch: it pulls until a row
// passes or the child ends. Batches of 4096 rows or more are tested on the
// pool (one keep flag per row, so the order stays). An early filter
// (keepsFailing) keeps the rows its expression raises an evaluation error
// on: the condition is tested again, raising, where it was written. Owns its
// child.
class FilterOperator : public PhysicalOperator {
public:
    FilterOperator(PhysicalPlan child, std::shared_ptr<expressions::Expression> expression,
                   storage::DataManager *dataManager, std::string description, bool keepsFailing = false);
    FilterOperator(PhysicalPlan child, RowPredicate predicate, std::string description);
    ~FilterOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override { return "Filter(" + description_ + ")"; }
    std::vector<PhysicalOperator *> getChildren() const override;
    bool reusable() const override { return true; }

    // The test of one row.
    bool evaluate(const Record &row) const;

private:
    PhysicalPlan child_;
    RowPredicate predicate_;
    std::shared_ptr<expressions::Expression> expression_;
    storage::DataManager *dataManager_ = nullptr;
    std::string description_;
    bool keepsFailing_ = false;
};

} // namespace graph::query::execution::operators
