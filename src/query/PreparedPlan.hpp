#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"
#include "query/logical/LogicalOperator.hpp"

namespace graph::query {

// What a physical tree's conversion depended on besides its plan: the index
// manager's schema version and the data layer's stored generation (which a
// rollback advances). A kept tree serves a run only under an equal stamp.
struct PlanStamp {
    std::uint64_t schema = 0;
    std::uint64_t generation = 0;
    bool operator==(const PlanStamp &) const = default;
};

// A parsed statement as the query engine caches and runs it: the logical
// plan (null for an empty statement) and what running it may do.
struct PreparedPlan {
    std::unique_ptr<logical::LogicalOperator> root;
    bool hasWrites = false;
    bool hasSchemaChanges = false;
    // False for plans that must be rebuilt on every run (schema, SHOW,
    // transaction control, EXPLAIN, PROFILE).
    bool cacheable = true;
    // Whether the optimizer has rewritten root.
    bool optimized = true;
    // False for a statement that ends in an updating clause: it runs for its
    // effects and answers no rows and no columns.
    bool returnsRows = true;
    // A lone CALL dbms.setConfig of constant arguments whose key names one of
    // the engine's settings: bounded work, run outside the time-out and memory
    // limit so it can always lift them. settingsOnly: a literal key;
    // settingsKeyParameter: the key is this parameter, and the call runs
    // outside the limits when the parameter holds such a key
    // (QueryEngine::runsOutsideLimits).
    bool settingsOnly = false;
    std::string settingsKeyParameter;
    // The parameters the statement names, in written order: a run that is not
    // given one of them fails before its first row (none for EXPLAIN, which
    // runs nothing).
    std::vector<std::string> parameters;

    // Set on a plan that has an entry in the plan cache: the entry's text and
    // its serial number, under which a tree converted from root is given back.
    std::string cacheKey;
    std::uint64_t cacheSerial = 0;
    // A tree converted from this root by an earlier run, kept by the cache,
    // and the stamp it was converted under; null when the run converts.
    // Its operators share root's expressions, so it never outlives root.
    execution::PhysicalPlan physical;
    PlanStamp physicalStamp;
};

} // namespace graph::query
