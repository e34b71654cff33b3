/*
 * Syntax-tree node for a list quantifier, holding which quantifier it is, the variable it binds,
 * the list and the predicate. It only stores and hands out these parts and evaluates nothing
 * itself.
 */
#pragma once

#include <string>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// all/any/none/single(x IN list WHERE predicate); the name is kept as written.
class QuantifierFunctionExpression : public Expression {
public:
    // Takes ownership of both subtrees. Neither is checked for null here, and printing allows for
    // a null one.
    QuantifierFunctionExpression(std::string functionName, std::string variableName,
                                 std::unique_ptr<Expression> listExpression,
                                 std::unique_ptr<Expression> whereExpression)
        : functionName_(std::move(functionName)), variableName_(std::move(variableName)),
          listExpression_(std::move(listExpression)), whereExpression_(std::move(whereExpression)) {}

    ExpressionType getType() const override { return ExpressionType::QUANTIFIER_FUNCTION; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    const std::string &getFunctionName() const { return functionName_; }
    const std::string &getVariableName() const { return variableName_; }
    // This pointer and the predicate's are borrowed: they stay valid only while the node lives,
    // and are null when that child was not given.
    const Expression *getListExpression() const { return listExpression_.get(); }
    const Expression *getWhereExpression() const { return whereExpression_.get(); }

private:
    std::string functionName_;
    std::string variableName_;
    std::unique_ptr<Expression> listExpression_;
    std::unique_ptr<Expression> whereExpression_;
};

} // namespace graph::query::expressions
