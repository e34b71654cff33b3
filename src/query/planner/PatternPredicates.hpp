#pragma once

#include <memory>
#include <string>

#include "query/ir/PatternAST.hpp"
#include "query/logical/LogicalOperator.hpp"

namespace graph::query::planner {

// The filters the plan builder puts on pattern entities.

// A reference to variable, or to variable.property when property is given.
std::unique_ptr<expressions::Expression> variableExpression(const std::string &variable,
                                                            const std::string &property = "");

// (variable.property = value), or (variable = value) for an empty property.
logical::ExpressionPtr equality(const std::string &variable, const std::string &property,
                                std::unique_ptr<expressions::Expression> value);

// One filter per entry: variable.key = a clone of the entry's expression.
logical::LogicalPlan addPropertyExpressionFilters(logical::LogicalPlan plan, const std::string &variable,
                                                  const ir::PropertyExpressionMap &expressions);

// A filter keeping the rows whose variable holds a node (a relationship):
// null drops the row, a plain value fails the statement.
logical::LogicalPlan addBoundEntityCheck(logical::LogicalPlan plan, const std::string &variable, bool node);

// The checks of a node pattern whose variable is already bound: that it holds
// a node (unless a hop reads it from the row anyway and no label is asked),
// then one filter per label ('L' IN labels(v)), per constant property and per
// property expression. A properties map parameter there is refused.
logical::LogicalPlan addBoundNodeChecks(logical::LogicalPlan plan, const std::string &variable,
                                        const ir::NodePatternAST &node, bool readByHop);

} // namespace graph::query::planner
