#pragma once

#include <cstdint>
#include <string>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// [(source)-[:type]-(target:label) WHERE cond | projection] over one
// relationship step from a bound node. The pattern text is for printing only.
class PatternComprehensionExpression : public Expression {
public:
    PatternComprehensionExpression(std::string patternText, std::string sourceVariable, std::string targetVariable,
                                   std::string relationshipType, std::string targetLabel, int32_t direction,
                                   std::unique_ptr<Expression> projectionExpression,
                                   std::unique_ptr<Expression> whereExpression)
        : patternText_(std::move(patternText)), sourceVariable_(std::move(sourceVariable)),
          targetVariable_(std::move(targetVariable)), relationshipType_(std::move(relationshipType)),
          targetLabel_(std::move(targetLabel)), direction_(direction),
          projectionExpression_(std::move(projectionExpression)), whereExpression_(std::move(whereExpression)) {}

    ExpressionType getType() const override { return ExpressionType::PATTERN_COMPREHENSION; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    const std::string &getPatternText() const { return patternText_; }
    const std::string &getSourceVariable() const { return sourceVariable_; }
    const std::string &getTargetVariable() const { return targetVariable_; }
    const std::string &getRelationshipType() const { return relationshipType_; }
    const std::string &getTargetLabel() const { return targetLabel_; }
    int32_t getDirection() const { return direction_; }
    const Expression *getProjectionExpression() const { return projectionExpression_.get(); }
    const Expression *getWhereExpression() const { return whereExpression_.get(); }

private:
    std::string patternText_;
    std::string sourceVariable_;
    std::string targetVariable_;
    std::string relationshipType_;
    std::string targetLabel_;
    int32_t direction_;
    std::unique_ptr<Expression> projectionExpression_;
    std::unique_ptr<Expression> whereExpression_;
};

} // namespace graph::query::expressions
