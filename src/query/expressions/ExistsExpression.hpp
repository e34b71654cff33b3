#pragma once

#include <cstdint>
#include <string>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// EXISTS over one relationship step from a bound node: source -[type]- (target:label)
// in a direction (0 outgoing, 1 incoming, other both), with an optional WHERE.
// The pattern text is kept for printing only.
class ExistsExpression : public Expression {
public:
    ExistsExpression(std::string patternText, std::string sourceVariable, std::string relationshipType,
                     std::string targetLabel, int32_t direction, std::unique_ptr<Expression> whereExpression,
                     std::string targetVariable)
        : patternText_(std::move(patternText)), sourceVariable_(std::move(sourceVariable)),
          relationshipType_(std::move(relationshipType)), targetLabel_(std::move(targetLabel)),
          targetVariable_(std::move(targetVariable)), direction_(direction),
          whereExpression_(std::move(whereExpression)) {}
    // Pattern text and WHERE only; the other strings empty, direction 0.
    ExistsExpression(std::string patternText, std::unique_ptr<Expression> whereExpression)
        : patternText_(std::move(patternText)), whereExpression_(std::move(whereExpression)) {}

    ExpressionType getType() const override { return ExpressionType::EXISTS; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    const std::string &getPatternText() const { return patternText_; }
    const std::string &getSourceVariable() const { return sourceVariable_; }
    const std::string &getRelationshipType() const { return relationshipType_; }
    const std::string &getTargetLabel() const { return targetLabel_; }
    const std::string &getTargetVariable() const { return targetVariable_; }
    int32_t getDirection() const { return direction_; }
    const Expression *getWhereExpression() const { return whereExpression_.get(); }

private:
    std::string patternText_;
    std::string sourceVariable_;
    std::string relationshipType_;
    std::string targetLabel_;
    std::string targetVariable_;
    int32_t direction_ = 0;
    std::unique_ptr<Expression> whereExpression_;
};

} // namespace graph::query::expressions
