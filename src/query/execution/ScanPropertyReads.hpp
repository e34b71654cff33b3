#pragma once

#include <map>
#include <string>
#include <vector>

namespace graph::query::logical {
class LogicalOperator;
}

namespace graph::query::execution {

// Which properties each node scan of a plan must load. A scan variable that
// the whole plan reads only through property access (v.key, inline property
// filters) and by identity (as a hop's end, in count(v), id(v), labels(v)) maps to the keys read,
// sorted; one read in any other way (v itself, properties(v), keys(v), a map
// projection, SET and REMOVE, a later WITH v) is absent and loads everything.
// The result is empty for a plan holding an operator or expression the walk
// does not follow: writes other than edge creation (which links its ends by
// identity), subqueries, optional or variable-length matches, EXISTS, pattern
// comprehensions. Reads the plan only.
std::map<std::string, std::vector<std::string>> scanPropertyKeys(const logical::LogicalOperator *root);

// scanPropertyKeys, and the same for the columns a CALL's YIELD binds: per
// procedure call of the plan, each column read only through property access
// or by identity, with the keys read. Columns absent are needed whole (a bare
// CALL without YIELD hands its columns on as they are).
struct PlanPropertyReads {
    std::map<std::string, std::vector<std::string>> scans;
    std::map<const logical::LogicalOperator *, std::map<std::string, std::vector<std::string>>> yields;
};
PlanPropertyReads planPropertyReads(const logical::LogicalOperator *root);

// Whether every operator of the plan is one of a known set whose only graph
// write, if any, creates edges: node lookups then answer the same whether
// they run before or after the plan's writes. False for anything else
// (procedures, subqueries, node writes, merges).
bool writesOnlyEdges(const logical::LogicalOperator *root);

} // namespace graph::query::execution
