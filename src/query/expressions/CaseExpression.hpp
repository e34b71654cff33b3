#pragma once

#include <string>
#include <utility>
#include <vector>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// CASE [test] WHEN .. THEN .. [ELSE ..] END. Starts with a null-literal ELSE,
// so a CASE written without ELSE yields null.
class CaseExpression : public Expression {
public:
    using WhenClause = std::pair<std::unique_ptr<Expression>, std::unique_ptr<Expression>>;

    // Searched CASE.
    CaseExpression();
    // Simple CASE comparing test with each WHEN.
    explicit CaseExpression(std::unique_ptr<Expression> testExpression);

    ExpressionType getType() const override { return ExpressionType::CASE; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    void addWhenClause(std::unique_ptr<Expression> when, std::unique_ptr<Expression> then);
    // Replaces (and destroys) the current ELSE.
    void setElseExpression(std::unique_ptr<Expression> expression) { elseExpression_ = std::move(expression); }

    const Expression *getTestExpression() const { return testExpression_.get(); }
    const std::vector<WhenClause> &getWhenClauses() const { return whenClauses_; }
    const Expression *getElseExpression() const { return elseExpression_.get(); }

private:
    std::unique_ptr<Expression> testExpression_;
    std::vector<WhenClause> whenClauses_;
    std::unique_ptr<Expression> elseExpression_;
};

} // namespace graph::query::expressions
