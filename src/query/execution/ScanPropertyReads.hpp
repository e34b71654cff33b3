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
// filters) and by identity (as a hop's end, in count(v)) maps to the keys read,
// sorted; one read in any other way (v itself, properties(v), keys(v), a map
// projection, SET and REMOVE, a later WITH v) is absent and loads everything.
// The result is empty for a plan holding an operator or expression the walk
// does not follow: writes other than edge creation (which links its ends by
// identity), subqueries, optional or variable-length matches, EXISTS, pattern
// comprehensions, procedures. Reads the plan only.
std::map<std::string, std::vector<std::string>> scanPropertyKeys(const logical::LogicalOperator *root);

// Whether every operator of the plan is one of a known set whose only graph
// write, if any, creates edges: node lookups then answer the same whether
// they run before or after the plan's writes. False for anything else
// (procedures, subqueries, node writes, merges).
bool writesOnlyEdges(const logical::LogicalOperator *root);

} // namespace graph::query::execution
