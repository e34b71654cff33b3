#pragma once

#include "query/QueryResult.hpp"
#include "query/execution/PhysicalOperator.hpp"

#include <ostream>
#include <string>

namespace graph::query::execution {

// Runs one physical plan to the end on the calling thread and materializes
// every row: open, pull batches (one guard tick per batch), one cell per
// column, close. Stateless; phases are timed while timing statistics are on.
class QueryExecutor {
public:
    // A null root gives an empty result. Columns are the root's output
    // variables without the generated "__anon_" ones; a row without columns
    // adds nothing. Failures propagate at once (the root is not closed) and the
    // tree is destroyed either way. Without keepRows every row is pulled
    // (and its effects made) but the result has no columns and no rows.
    static QueryResult execute(PhysicalPlan root, bool keepRows = true);
    // The same on a tree the caller keeps: closed after a run that ends
    // normally, left as it is after a failure.
    static QueryResult run(PhysicalOperator &root, bool keepRows = true);
};

} // namespace graph::query::execution

namespace graph::query {

// "Null Plan" for null; else "\nExecution Plan:\n" and the tree drawn by printPlanTree.
std::string formatExecutionPlan(const execution::PhysicalOperator *root);
// One line per operator: prefix, "└── " (last) or "├── ", its description; the
// children below, indented four columns, with bars down the left of every
// parent that has later siblings.
void printPlanTree(const execution::PhysicalOperator *op, const std::string &prefix, bool last, std::ostream &out);

} // namespace graph::query
