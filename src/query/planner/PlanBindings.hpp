#pragma once

#include <string>

namespace graph::query::logical {
class LogicalOperator;
}

namespace graph::query::planner {

// Whether every row plan yields holds name as a node, a relationship or null:
// bound by a pattern and passed on unchanged (WITH n, n AS m, a grouping key
// n). Reading a property of such a name cannot fail. False for any other
// value, for a name plan does not bind, and for what an operator this walk
// does not know binds. A loop down the plan's single inputs.
bool holdsEntity(const logical::LogicalOperator *plan, const std::string &name);

} // namespace graph::query::planner
