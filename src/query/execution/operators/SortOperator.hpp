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

struct SortKey {
    std::shared_ptr<expressions::Expression> expression; // absent: null
    bool ascending = true;
};

// ORDER BY: drains the input, computes every row's keys once, sorts in the
// value sort order (nulls last ascending, numbers by value) and hands the rows
// out 1000 at a time. The sort is stable, so rows with equal keys keep their
// input order and the pool's chunked sort with merge passes (8192 rows or
// more, two or more threads) gives exactly the sequential result. The run's
// guard is ticked per row taken in, per key row and per comparison. Owns its
// child; the rows live for one run.
class SortOperator : public PhysicalOperator {
public:
    SortOperator(PhysicalPlan child, std::vector<SortKey> keys, storage::DataManager *dataManager);
    ~SortOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;
    std::vector<PhysicalOperator *> getChildren() const override;
    bool reusable() const override { return true; }

private:
    // Sorts order_ (positions into rows_) by the keys in keyValues_.
    void performSort();
    bool before(size_t a, size_t b) const;

    PhysicalPlan child_;
    std::vector<SortKey> keys_;
    storage::DataManager *dataManager_;
    std::vector<Record> rows_;
    std::vector<PropertyValue> keyValues_; // row i's keys at [i * keys, (i + 1) * keys)
    std::vector<size_t> order_;
    size_t position_ = 0;
    bool sorted_ = false;
};

} // namespace graph::query::execution::operators
