#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "values/PropertyValue.hpp"

namespace graph::query::execution::operators {

// Aggregate function kinds, as the plan converter numbers them.
enum AggregateKind : int32_t {
    AGG_COUNT = 0,
    AGG_SUM = 1,
    AGG_AVG = 2,
    AGG_MIN = 3,
    AGG_MAX = 4,
    AGG_COLLECT = 5,
    AGG_STDEV = 6,
    AGG_STDEVP = 7,
    AGG_PERCENTILE_DISC = 8,
    AGG_PERCENTILE_CONT = 9,
};

// The running state of one aggregate function over one group. Owned by the
// aggregate operator's group; single-threaded. Nulls are skipped by every
// function except collect.
class AggregateAccumulator {
public:
    virtual ~AggregateAccumulator() = default;
    virtual void update(const PropertyValue &value) = 0;
    // The aggregate of the values fed so far; does not change the state.
    virtual PropertyValue result() const = 0;
    // The aggregate, for the group's last read: may leave the state spent,
    // so a collected list moves out rather than being copied beside itself.
    virtual PropertyValue takeResult() { return result(); }
};

// An empty accumulator of kind (0-9). distinct matters for count and collect
// only, which then see each value once (by equivalence, so 1 and 1.0 are one
// value); the other kinds ignore it. percentile is in [0, 1] (the caller
// checks it).
std::unique_ptr<AggregateAccumulator> makeAccumulator(int32_t kind, bool distinct, double percentile);

// Values compared as DISTINCT compares them (numbers by value, NaN with NaN).
struct EquivalentValueHash {
    size_t operator()(const PropertyValue &value) const;
};
struct EquivalentValueEqual {
    bool operator()(const PropertyValue &a, const PropertyValue &b) const;
};
using EquivalentValueSet = std::unordered_set<PropertyValue, EquivalentValueHash, EquivalentValueEqual>;

} // namespace graph::query::execution::operators
