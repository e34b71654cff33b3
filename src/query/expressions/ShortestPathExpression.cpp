#include "query/expressions/ShortestPathExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

void ShortestPathExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void ShortestPathExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::string ShortestPathExpression::toString() const {
    return std::string(allPaths_ ? "allShortestPaths" : "shortestPath") + "(" + startVariable_ + "-[" +
           relationshipType_ + "]-" + endVariable_ + ")";
}

std::unique_ptr<Expression> ShortestPathExpression::clone() const {
    return std::make_unique<ShortestPathExpression>(startVariable_, endVariable_, relationshipType_, direction_,
                                                    minHops_, maxHops_, allPaths_);
}

} // namespace graph::query::expressions
