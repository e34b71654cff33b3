/*
 * Prints, copies and dispatches a shortest path expression; each of these works from the stored
 * fields alone and runs no search.
 */
#include "query/expressions/ShortestPathExpression.hpp"

#include <limits>

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

void ShortestPathExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void ShortestPathExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::string ShortestPathExpression::toString() const {
    // Every part the search reads is printed, so two searches that differ
    // only in direction or bounds never share a text.
    std::string relationship = "[";
    if (!relationshipType_.empty())
        relationship.append(":").append(relationshipType_);
    relationship.append("*").append(std::to_string(minHops_)).append("..");
    // The largest int32_t means no upper bound, so the range stays open: bounds 1 and 5 print
    // "*1..5", bounds 1 and that maximum print "*1..".
    if (maxHops_ != std::numeric_limits<int32_t>::max())
        relationship += std::to_string(maxHops_);
    relationship += "]";
    // Direction 0 puts the arrow head on the right and 1 on the left; any other value prints a
    // plain dash on both sides, an undirected pattern.
    const char *left = direction_ == 1 ? "<-" : "-";
    const char *right = direction_ == 0 ? "->" : "-";
    return std::string(allPaths_ ? "allShortestPaths" : "shortestPath") + "((" + startVariable_ + ")" + left +
           relationship + right + "(" + endVariable_ + "))";
}

std::unique_ptr<Expression> ShortestPathExpression::clone() const {
    return std::make_unique<ShortestPathExpression>(startVariable_, endVariable_, relationshipType_, direction_,
                                                    minHops_, maxHops_, allPaths_);
}

} // namespace graph::query::expressions
