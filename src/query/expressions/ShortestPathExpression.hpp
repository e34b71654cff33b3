/*
 * Describes one shortest path search as plain values set at construction and not changed by any
 * method here. The end nodes are kept as variable names, not as child expressions, so a visitor
 * that needs them reads them through the getters. The constructor stores its arguments as given,
 * which leaves the bounds and direction for the caller to get right.
 */
#pragma once

#include <cstdint>
#include <string>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// shortestPath / allShortestPaths between two bound nodes, over edges of the
// given types (any of "T|U"; empty for all) and direction, between minHops
// (0 or 1) and maxHops long.
class ShortestPathExpression : public Expression {
public:
    ShortestPathExpression(std::string startVariable, std::string endVariable, std::string relationshipType,
                           int32_t direction, int32_t minHops, int32_t maxHops, bool allPaths)
        : startVariable_(std::move(startVariable)), endVariable_(std::move(endVariable)),
          relationshipType_(std::move(relationshipType)), direction_(direction), minHops_(minHops), maxHops_(maxHops),
          allPaths_(allPaths) {}

    ExpressionType getType() const override { return ExpressionType::SHORTEST_PATH; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    // "shortestPath((a)-[:TYPE*1..5]->(b))", "allShortestPaths((a)<-[*0..]-(b))".
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    const std::string &getStartVariable() const { return startVariable_; }
    const std::string &getEndVariable() const { return endVariable_; }
    const std::string &getRelationshipType() const { return relationshipType_; }
    int32_t getDirection() const { return direction_; }
    int32_t getMinHops() const { return minHops_; }
    int32_t getMaxHops() const { return maxHops_; }
    bool isAllPaths() const { return allPaths_; }

private:
    std::string startVariable_;
    std::string endVariable_;
    std::string relationshipType_;
    // 0 for edges leading from start to end, 1 for the reverse; toString prints any other value
    // without an arrow.
    int32_t direction_;
    int32_t minHops_;
    // The largest int32_t value stands for no upper bound.
    int32_t maxHops_;
    bool allPaths_;
};

} // namespace graph::query::expressions
