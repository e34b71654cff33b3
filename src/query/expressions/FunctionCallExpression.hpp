#pragma once

#include <string>
#include <vector>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// name(arguments); the name keeps the letters as written and is looked up
// without regard to case at evaluation.
class FunctionCallExpression : public Expression {
public:
    FunctionCallExpression(std::string functionName, std::vector<std::unique_ptr<Expression>> arguments,
                           bool distinct = false)
        : functionName_(std::move(functionName)), arguments_(std::move(arguments)), distinct_(distinct) {}

    ExpressionType getType() const override { return ExpressionType::FUNCTION_CALL; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    // "name(a, b)", or "name(DISTINCT a)": an aggregate over distinct values
    // is another aggregate.
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    const std::string &getFunctionName() const { return functionName_; }
    // Whether two calls with equal arguments may give different results
    // (random values, the clock): such a call is never fixed at planning time
    // nor evaluated once for two uses.
    bool isVolatile() const;
    const std::vector<std::unique_ptr<Expression>> &getArguments() const { return arguments_; }
    bool isDistinct() const { return distinct_; }

private:
    std::string functionName_;
    std::vector<std::unique_ptr<Expression>> arguments_;
    bool distinct_;
};

} // namespace graph::query::expressions
