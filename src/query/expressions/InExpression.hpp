#pragma once

#include <string>
#include <vector>

#include "query/expressions/Expression.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::expressions {

// value IN list. The list is either a list of constants (written as a literal
// list) or an expression; the expression wins when present.
class InExpression : public Expression {
public:
    InExpression(std::unique_ptr<Expression> valueExpression, std::vector<PropertyValue> listValues,
                 std::unique_ptr<Expression> listExpression = nullptr)
        : valueExpression_(std::move(valueExpression)), listValues_(std::move(listValues)),
          listExpression_(std::move(listExpression)) {}
    InExpression(std::unique_ptr<Expression> valueExpression, std::unique_ptr<Expression> listExpression)
        : valueExpression_(std::move(valueExpression)), listExpression_(std::move(listExpression)) {}

    ExpressionType getType() const override { return ExpressionType::IN; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    // "(x IN list)"; constants print with their value text (strings unquoted).
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    const Expression *getValueExpression() const { return valueExpression_.get(); }
    const std::vector<PropertyValue> &getListValues() const { return listValues_; }
    const Expression *getListExpression() const { return listExpression_.get(); }

private:
    std::unique_ptr<Expression> valueExpression_;
    std::vector<PropertyValue> listValues_;
    std::unique_ptr<Expression> listExpression_;
};

} // namespace graph::query::expressions
