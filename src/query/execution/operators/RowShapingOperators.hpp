#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"
#include "values/PropertyValue.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query::expressions {
class Expression;
}

namespace graph::query::execution::operators {

// At most count rows of the child; stops pulling it once they have passed.
class LimitOperator : public PhysicalOperator {
public:
    LimitOperator(PhysicalPlan child, int64_t count) : child_(std::move(child)), count_(count) {}
    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override { return "Limit(" + std::to_string(count_) + ")"; }
    std::vector<PhysicalOperator *> getChildren() const override;
    bool reusable() const override { return true; }

private:
    PhysicalPlan child_;
    int64_t count_;
    int64_t done_ = 0;
};

// Drops the child's first count rows; one call may consume many batches.
class SkipOperator : public PhysicalOperator {
public:
    SkipOperator(PhysicalPlan child, int64_t count) : child_(std::move(child)), count_(count) {}
    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override { return "Skip(" + std::to_string(count_) + ")"; }
    std::vector<PhysicalOperator *> getChildren() const override;
    bool reusable() const override { return true; }

private:
    PhysicalPlan child_;
    int64_t count_;
    int64_t done_ = 0;
};

// One row per list element of each input row, bound as a value under
// variable; null and the empty list give no row, a scalar one. The list is a
// fixed one or an expression evaluated per row with the run's parameters and
// the data manager (which names labels and types, as in a projection; not
// owned, outlives the operator). Batches hold at most 1000 rows; a long list
// resumes across calls.
class UnwindOperator : public PhysicalOperator {
public:
    UnwindOperator(PhysicalPlan child, std::string variable, std::shared_ptr<expressions::Expression> listExpression,
                   storage::DataManager *dataManager);
    UnwindOperator(PhysicalPlan child, std::string variable, std::vector<PropertyValue> literalList);
    ~UnwindOperator() override;
    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;
    std::vector<PhysicalOperator *> getChildren() const override;
    bool reusable() const override { return true; }

private:
    const PropertyList *parameterList() const;

    PhysicalPlan child_;
    std::string variable_;
    std::vector<PropertyValue> literalList_;
    std::shared_ptr<expressions::Expression> listExpression_;
    storage::DataManager *dataManager_ = nullptr;
    Batch currentBatch_;
    PropertyValue currentList_{PropertyList()};
    // The run's list parameter when the list is one, else null.
    const PropertyList *listSource_ = nullptr;
    uint64_t rowIndex_ = 0;
    uint64_t elementIndex_ = 0;
    bool needList_ = true;
    bool inputEnded_ = false;
};

// Exactly one empty row per run.
class SingleRowOperator : public PhysicalOperator {
public:
    void open() override { done_ = false; }
    Batch produce() override;
    void close() override {}
    std::vector<std::string> getOutputVariables() const override { return {}; }
    std::string toString() const override { return "SingleRow"; }
    std::vector<PhysicalOperator *> getChildren() const override { return {}; }
    bool reusable() const override { return true; }

private:
    bool done_ = false;
};

} // namespace graph::query::execution::operators
