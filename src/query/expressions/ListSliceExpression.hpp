#pragma once

#include <string>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// list[i] (isRange false, start is the index) or list[a..b] (isRange true,
// either bound may be absent); also map['key']. A key access is value.key on
// something other than a variable (n.a.b, $m.key): start is the key as a
// string literal, and a null value gives null instead of an error.
class ListSliceExpression : public Expression {
public:
    ListSliceExpression(std::unique_ptr<Expression> listExpression, std::unique_ptr<Expression> startExpression,
                        std::unique_ptr<Expression> endExpression, bool isRange)
        : listExpression_(std::move(listExpression)), startExpression_(std::move(startExpression)),
          endExpression_(std::move(endExpression)), isRange_(isRange) {}

    ExpressionType getType() const override { return ExpressionType::LIST_SLICE; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    const Expression *getListExpression() const { return listExpression_.get(); }
    const Expression *getStartExpression() const { return startExpression_.get(); }
    const Expression *getEndExpression() const { return endExpression_.get(); }
    bool isRange() const { return isRange_; }

    static std::unique_ptr<ListSliceExpression> keyAccess(std::unique_ptr<Expression> value, std::string key);
    bool isKeyAccess() const { return keyAccess_; }

private:
    std::unique_ptr<Expression> listExpression_;
    std::unique_ptr<Expression> startExpression_;
    std::unique_ptr<Expression> endExpression_;
    bool isRange_;
    bool keyAccess_ = false;
};

} // namespace graph::query::expressions
