#pragma once

#include <string>

#include "query/expressions/Expression.hpp"
#include "query/expressions/ExpressionPattern.hpp"

namespace graph::query::expressions {

// EXISTS(pattern [WHERE condition]): whether the pattern has a match from the
// row, read as MATCH reads it (PatternMatcher), with the condition holding.
class ExistsExpression : public Expression {
public:
    ExistsExpression(ExpressionPattern pattern, std::unique_ptr<Expression> whereExpression)
        : pattern_(std::move(pattern)), whereExpression_(std::move(whereExpression)) {}

    ExpressionType getType() const override { return ExpressionType::EXISTS; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    const ExpressionPattern &getPattern() const { return pattern_; }
    const std::string &getPatternText() const { return pattern_.text; }
    const Expression *getWhereExpression() const { return whereExpression_.get(); }

private:
    ExpressionPattern pattern_;
    std::unique_ptr<Expression> whereExpression_;
};

} // namespace graph::query::expressions
