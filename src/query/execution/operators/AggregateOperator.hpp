#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"
#include "query/execution/operators/AggregateAccumulators.hpp"
#include "query/execution/operators/ProjectOperator.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query::execution::operators {

// One aggregate function call of a projection.
struct AggregateCall {
    int32_t kind = AGG_COUNT;                          // AggregateKind
    std::shared_ptr<expressions::Expression> argument; // absent for count(*)
    std::string outputName;
    bool distinct = false;
    std::shared_ptr<expressions::Expression> percentile; // percentile kinds; absent means 0.5
};

// RETURN / WITH with aggregates: drains the input, groups its rows by the
// grouping items and feeds each group's accumulators, then hands out one row
// per group (groups in first-seen order) or, without grouping items, exactly
// one row. Group keys are typed (RowKey): a grouping item that names a node or
// relationship groups by that entity and binds it in the output. Percentile
// arguments are evaluated at open, so they may be parameters. Owns its child;
// the groups live for one run.
class AggregateOperator : public PhysicalOperator {
public:
    AggregateOperator(PhysicalPlan child, std::vector<AggregateCall> calls, std::vector<ProjectItem> groupItems,
                      storage::DataManager *dataManager);
    ~AggregateOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;
    std::vector<PhysicalOperator *> getChildren() const override;
    bool reusable() const override { return true; }

private:
    struct GroupState {
        Record keys; // the grouping items' bindings, from the group's first row
        std::vector<std::unique_ptr<AggregateAccumulator>> accumulators;
    };

    std::vector<std::unique_ptr<AggregateAccumulator>> freshAccumulators() const;
    void consume(const Record &row);
    void update(GroupState &group, const Record &row) const;
    PropertyValue evaluate(const expressions::Expression *expression, const Record &row) const;
    // The group's row; spends its accumulators.
    Record outputOf(GroupState &group) const;

    PhysicalPlan child_;
    std::vector<AggregateCall> calls_;
    std::vector<ProjectItem> groupItems_;
    storage::DataManager *dataManager_;
    std::vector<double> percentiles_; // per call, evaluated at open
    std::vector<GroupState> groups_;
    std::unordered_map<RowKey, size_t, RowKeyHash, RowKeyEqual> groupIndex_;
    RowKey probe_; // the key of the row being consumed
    // Per key item, the row entity a CASE or coalesce chose for probe_, if any.
    std::vector<const Node *> chosenNodes_;
    std::vector<const Edge *> chosenEdges_;
    bool consumed_ = false;
    size_t emitted_ = 0;
};

} // namespace graph::query::execution::operators
