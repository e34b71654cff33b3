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
          listExpression_(std::move(listExpression)), listReadsNoRow_(readsNoRow(listExpression_.get())) {}
    InExpression(std::unique_ptr<Expression> valueExpression, std::unique_ptr<Expression> listExpression)
        : valueExpression_(std::move(valueExpression)), listExpression_(std::move(listExpression)),
          listReadsNoRow_(readsNoRow(listExpression_.get())) {}

    ExpressionType getType() const override { return ExpressionType::IN; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    // "(x IN list)"; constants print with their value text (strings unquoted).
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    const Expression *getValueExpression() const { return valueExpression_.get(); }
    const std::vector<PropertyValue> &getListValues() const { return listValues_; }
    const Expression *getListExpression() const { return listExpression_.get(); }
    // Whether the list expression gives one value for the whole run: it
    // reads no row, no variable and no clock or random source (literals,
    // parameters, and operators and functions over them).
    bool listReadsNoRow() const { return listReadsNoRow_; }

private:
    static bool readsNoRow(const Expression *expression);

    std::unique_ptr<Expression> valueExpression_;
    std::vector<PropertyValue> listValues_;
    std::unique_ptr<Expression> listExpression_;
    bool listReadsNoRow_ = false;
};

} // namespace graph::query::expressions
