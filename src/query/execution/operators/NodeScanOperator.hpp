#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"
#include "values/PropertyValue.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query::indexes {
class IndexManager;
}

namespace graph::query::expressions {
class Expression;
}

namespace graph::query::execution::operators {

// Access paths of a node scan; the numbers are those of the logical scan's
// accessPath.
enum NodeScanKind : uint32_t { FullScan = 0, LabelScan = 1, IndexScan = 2, RangeScan = 3, CompositeScan = 4 };

// How a node scan finds its candidates; filled by the plan converter. The
// fields a kind does not use keep their empty values.
struct NodeScanSpec {
    NodeScanKind kind = FullScan;
    std::string variable;
    std::vector<std::string> labels;
    std::string propertyKey;
    PropertyValue equalityValue;
    // An index scan on a value known only at open (a parameter): evaluated
    // there with the run's parameters into equalityValue.
    std::shared_ptr<expressions::Expression> equalityExpression;
    PropertyValue lowerBound;
    PropertyValue upperBound;
    // Range bounds known only at open, evaluated there into the bounds above;
    // null for a literal bound or an open side.
    std::shared_ptr<expressions::Expression> lowerExpression;
    std::shared_ptr<expressions::Expression> upperExpression;
    bool lowerInclusive = true;
    bool upperInclusive = true;
    // The lookup value comes from a filter that stays above the scan and
    // decides each row: the scan checks nothing itself, and where the value
    // fails to evaluate or no lookup serves it, it reads the fallback road.
    bool leadOnly = false;
    NodeScanKind fallback = FullScan;
    std::vector<std::string> compositeKeys;
    std::vector<PropertyValue> compositeValues;
    // Empty, or one per composite key: a set entry (a parameter) is evaluated
    // at open into the compositeValues entry beside it.
    std::vector<std::shared_ptr<expressions::Expression>> compositeExpressions;
    // The only properties the rows' readers look at (the index key included);
    // absent when the variable is needed whole.
    std::optional<std::vector<std::string>> propertyKeys;
};

// How spec finds its nodes, for EXPLAIN: "all nodes", "label index",
// "index id = $id", "index range 18 <= age < 30" or "composite index (a, b) =
// (1, $b)".
std::string describeAccessPath(const NodeScanSpec &spec);

// Whether a lead's lookup of that kind serves value: an IndexScan a value the
// trees key, a RangeScan a bound they order as `<` does (NaN and durations are
// not). Null serves both: it keeps no row.
bool leadServes(NodeScanKind kind, const PropertyValue &value);
// Runs compute, which works out a lead's values: false when it raises, for
// the filter above decides whether that fails the statement. Limit and nesting
// errors pass through.
bool leadComputes(const std::function<void()> &compute);

// Leaf producing one row per matching node, bound under spec.variable with
// its properties loaded (only spec.propertyKeys when set), in ascending id order. open() turns the access path
// into sorted candidate ids; next() turns 1000 of them into rows, or, with a
// pool of two or more threads and 4096 ids left, all of them at once split
// over the pool. Every read goes through the graph reader with the calling
// thread's view (pool threads are given it), so both roads see exactly what
// the transaction sees. Shares the data and index managers; no lock of its own.
class NodeScanOperator : public PhysicalOperator {
public:
    NodeScanOperator(std::shared_ptr<storage::DataManager> dataManager,
                     std::shared_ptr<indexes::IndexManager> indexManager, NodeScanSpec spec);
    ~NodeScanOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override { return {spec_.variable}; }
    std::string toString() const override;
    std::vector<PhysicalOperator *> getChildren() const override { return {}; }
    bool reusable() const override { return true; }

    const NodeScanSpec &spec() const { return spec_; }

private:
    // Rows of nodeIds_[first, last), in id order, ticking the run's guard
    // once per id; buildBatch makes those of one batch (at most 1000 ids).
    void buildRows(uint64_t first, uint64_t last, RecordBatch &out) const;
    void buildBatch(uint64_t first, uint64_t last, RecordBatch &out) const;
    Batch parallelLoadBatch(uint64_t first, uint64_t last);
    // Evaluates a lead-only lookup's value or bounds into spec_; false when
    // one fails or is of a kind the lookup cannot serve. Limit and nesting
    // errors pass through.
    bool evaluateLead(const std::function<PropertyValue(const expressions::Expression *)> &valueAtOpen);

    std::shared_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<indexes::IndexManager> indexManager_;
    NodeScanSpec spec_;
    std::vector<int64_t> nodeIds_;
    uint64_t position_ = 0;
    std::vector<int64_t> labelIds_;
    // The road open() took: spec_.kind, or all ids when a parameter's value
    // cannot be looked up in an index.
    NodeScanKind road_ = FullScan;
};

} // namespace graph::query::execution::operators
