/*
 * Syntax-tree node for a fold over a list, holding the two names it binds, the accumulator and the
 * element variable, and three subtrees: starting value, list and body. It stores these parts for
 * visitors and evaluates nothing itself.
 */
#pragma once

#include <string>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// reduce(acc = initial, x IN list | body).
class ReduceExpression : public Expression {
public:
    // Takes ownership of the three subtrees without checking them for null. The parameters follow
    // the order in which the parts are written in the query.
    ReduceExpression(std::string accumulatorName, std::unique_ptr<Expression> initialExpression,
                     std::string variableName, std::unique_ptr<Expression> listExpression,
                     std::unique_ptr<Expression> bodyExpression)
        : accumulatorName_(std::move(accumulatorName)), initialExpression_(std::move(initialExpression)),
          variableName_(std::move(variableName)), listExpression_(std::move(listExpression)),
          bodyExpression_(std::move(bodyExpression)) {}

    ExpressionType getType() const override { return ExpressionType::REDUCE; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    const std::string &getAccumulatorName() const { return accumulatorName_; }
    // The expression getters lend pointers that the node still owns; they must not be deleted or
    // kept after the node is destroyed.
    const Expression *getInitialExpression() const { return initialExpression_.get(); }
    const std::string &getVariableName() const { return variableName_; }
    const Expression *getListExpression() const { return listExpression_.get(); }
    const Expression *getBodyExpression() const { return bodyExpression_.get(); }

private:
    std::string accumulatorName_;
    std::unique_ptr<Expression> initialExpression_;
    std::string variableName_;
    std::unique_ptr<Expression> listExpression_;
    std::unique_ptr<Expression> bodyExpression_;
};

} // namespace graph::query::expressions
