#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
// Shared by an early filter and the filter where its condition was written:
// the run (its execution context) in which the early one last kept a row it
// raised on.
struct EarlyCopyRecord {
    std::atomic<const void *> raisedIn{nullptr};
};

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

    bool keepsFailing() const { return keepsFailing_; }
    const std::shared_ptr<expressions::Expression> &expression() const { return expression_; }
    // On an early filter: the tag naming it to the filter that sent it, and
    // where it notes the runs it raised in.
    uint64_t copyTag() const { return copyTag_; }
    void setCopyTag(uint64_t tag) { copyTag_ = tag; }
    const std::shared_ptr<EarlyCopyRecord> &failures() const { return failures_; }
    void noteFailuresIn(std::shared_ptr<EarlyCopyRecord> record) { failures_ = std::move(record); }
    // On the filter where a condition was written: while none of copies raised
    // in this run, every row here came through them holding their conjuncts,
    // so testing rest (the other conjuncts; null for none) decides the same.
    // Requires every row of this filter's input to pass each copy first, with
    // the same bindings and no write between.
    void skipWhileCopiesHold(std::shared_ptr<expressions::Expression> rest,
                             std::vector<std::shared_ptr<EarlyCopyRecord>> copies);

private:
    bool evaluate(const Record &row, const expressions::Expression *condition) const;
    bool copiesHeld() const;

    PhysicalPlan child_;
    RowPredicate predicate_;
    std::shared_ptr<expressions::Expression> expression_;
    storage::DataManager *dataManager_ = nullptr;
    std::string description_;
    bool keepsFailing_ = false;
    uint64_t copyTag_ = 0;
    std::shared_ptr<EarlyCopyRecord> failures_;
    std::shared_ptr<expressions::Expression> rest_;
    std::vector<std::shared_ptr<EarlyCopyRecord>> copies_;
};

} // namespace graph::query::execution::operators
