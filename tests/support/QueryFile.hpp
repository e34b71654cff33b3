#pragma once

#include <string>
#include <vector>

#include "support/QueryHook.hpp"

namespace graph::testing {

// A query test file: steps separated by blank lines, run in order against one
// database. Lines starting with '#' are comments.
//
//   statement ok                  the statement must succeed; rows are ignored
//   CREATE (:A {x: 1})
//
//   statement error               it must fail with exactly this message
//   MATC (n) RETURN n
//   ----
//   Syntax Error at line 1:0 - ...
//
//   query                         rows in any order (query ordered: as listed)
//   $low = 2                      parameters, one per line, before the text
//   MATCH (n) WHERE n.x >= $low
//   RETURN n.x AS x, n
//   ----
//   x | n                         the column names, then one line per row,
//   2 | (:A {x: 2})               cells joined by " | " (QueryValueText.hpp)
//
//   query                         a header of "(no columns)" stands for a
//   CREATE (:A)                   result without columns (and so without rows)
//   ----
//   (no columns)
//
//   reopen                        close the database cleanly and open it again
//
// A step head may end in " read-only" ("statement error read-only"): the
// statement then runs inside a read-only transaction.
//
// Parameter values use the cell syntax (lists, maps, strings, numbers).
struct QueryStep {
    enum Kind { STATEMENT, QUERY, REOPEN };
    Kind kind = STATEMENT;
    int line = 0; // of the step's first line
    std::string text;
    QueryParameters parameters;
    bool expectError = false;
    std::string error;
    bool ordered = false;
    bool readOnly = false;
    // Header line first, then the rows.
    std::vector<std::string> expected;
};

// Throws std::runtime_error "<file>:<line>: ..." for a malformed step.
std::vector<QueryStep> readQueryFile(const std::string &path);

// Runs every step of the file through hook; one text per failing step,
// naming file:line, the statement, what was expected and what came.
std::vector<std::string> runQueryFile(const std::string &path, QueryHook &hook);

} // namespace graph::testing
