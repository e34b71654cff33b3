/*
 * Holds the parts of a pattern comprehension as one expression: the pattern, plus a projection and
 * a condition that it owns and that may each be null. Nothing is matched here; the getters lend
 * the parts out for reading.
 */
#pragma once

#include <string>

#include "query/expressions/Expression.hpp"
#include "query/expressions/ExpressionPattern.hpp"

namespace graph::query::expressions {

// [pattern WHERE condition | projection]: the projection of every match of the
// pattern from the row (PatternMatcher) for which the condition holds.
class PatternComprehensionExpression : public Expression {
public:
    PatternComprehensionExpression(ExpressionPattern pattern, std::unique_ptr<Expression> projectionExpression,
                                   std::unique_ptr<Expression> whereExpression)
        : pattern_(std::move(pattern)), projectionExpression_(std::move(projectionExpression)),
          whereExpression_(std::move(whereExpression)) {}

    ExpressionType getType() const override { return ExpressionType::PATTERN_COMPREHENSION; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    const ExpressionPattern &getPattern() const { return pattern_; }
    // The same text toString prints after the opening bracket, before any WHERE.
    const std::string &getPatternText() const { return pattern_.text; }
    // Owned by this node and null when no projection was given, so it must be checked before use;
    // the pointer lasts no longer than the node.
    const Expression *getProjectionExpression() const { return projectionExpression_.get(); }
    const Expression *getWhereExpression() const { return whereExpression_.get(); }

private:
    ExpressionPattern pattern_;
    std::unique_ptr<Expression> projectionExpression_;
    std::unique_ptr<Expression> whereExpression_;
};

} // namespace graph::query::expressions
