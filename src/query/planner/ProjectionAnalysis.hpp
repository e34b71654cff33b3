#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace graph::query::expressions {
class Expression;
class FunctionCallExpression;
} // namespace graph::query::expressions
namespace graph::query::logical {
struct AggregateItem;
}
namespace graph::query::ir {
struct ReturnClause;
}

namespace graph::query::planner {

// The aggregate function names in lower case: count, sum, avg, min, max,
// collect, stdev, stdevp, percentiledisc, percentilecont.
const std::vector<std::string> &aggregateFunctionNames();

// Whether name, in any letter case, is an aggregate function.
bool isAggregateFunction(const std::string &name);

// The aggregate computation of an aggregate call, named alias: the lower-case
// name, a clone of the first argument (none for count(*)), the DISTINCT flag
// and, for the percentiles, a clone of the second argument.
logical::AggregateItem makeAggregateItem(const expressions::FunctionCallExpression &call, std::string alias);

// A copy of expression in which every aggregate call the walk reaches is
// replaced by a reference to a new column "__agg_" + counter (counter then
// counts on); the calls are appended to aggregates. The arguments of an
// aggregate call are not searched.
std::unique_ptr<expressions::Expression> extractAggregates(const expressions::Expression *expression,
                                                           std::vector<logical::AggregateItem> &aggregates,
                                                           uint64_t &counter);

// Run by the front end on a RETURN or WITH record before planning it: sets
// the aggregate flags of the items and of the record. Without aggregates or
// DISTINCT it rewrites ORDER BY keys that name an alias (m, m.key when m
// aliases a variable, m[i]) to the aliased expression, since that sort runs
// below the projection where the aliases are not bound yet.
void analyzeProjectionItems(ir::ReturnClause &body);

} // namespace graph::query::planner
