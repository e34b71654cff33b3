#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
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

struct ProjectItem {
    std::shared_ptr<expressions::Expression> expression; // absent: null
    std::string alias;
};

// One column of a DISTINCT key: an entity by kind and id, or a value
// compared by equivalence (numbers by value, null with null, NaN with NaN).
struct KeyPart {
    enum Kind : uint8_t { VALUE, NODE, EDGE } kind = VALUE;
    int64_t id = 0;
    PropertyValue value;
};
using RowKey = std::vector<KeyPart>;

struct RowKeyHash {
    size_t operator()(const RowKey &key) const;
};
struct RowKeyEqual {
    bool operator()(const RowKey &a, const RowKey &b) const;
};

// Equivalence of two values as DISTINCT and grouping see it, and a hash that
// agrees with it (1 and 1.0 hash alike).
bool equivalentValues(const PropertyValue &a, const PropertyValue &b);
size_t equivalenceHash(const PropertyValue &value);

// RETURN / WITH without aggregates: each row becomes the items under their
// aliases. DISTINCT drops rows whose key was produced earlier in the run.
// Batches of 4096 rows or more are projected on the pool unless DISTINCT.
// Owns its child; the DISTINCT set lives for one run.
class ProjectOperator : public PhysicalOperator {
public:
    ProjectOperator(PhysicalPlan child, std::vector<ProjectItem> items, bool distinct,
                    storage::DataManager *dataManager);
    ~ProjectOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;
    std::vector<PhysicalOperator *> getChildren() const override;
    bool reusable() const override { return true; }

private:
    Record project(const Record &row) const;
    // project for a row read for the last time, when every item is a
    // different variable: the bindings move.
    Record moveItems(Record &row) const;
    RowKey keyOf(const Record &projected) const;

    PhysicalPlan child_;
    std::vector<ProjectItem> items_;
    bool distinct_;
    // Every item names a variable, each a different one.
    bool renamesOnly_;
    // ... and each under its own name.
    bool keepsNames_;
    storage::DataManager *dataManager_;
    std::unordered_set<RowKey, RowKeyHash, RowKeyEqual> seenKeys_;
};

} // namespace graph::query::execution::operators
