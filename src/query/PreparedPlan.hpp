#pragma once

#include <memory>

#include "query/logical/LogicalOperator.hpp"

namespace graph::query {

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
};

} // namespace graph::query
