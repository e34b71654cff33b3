#pragma once

#include <string>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// list[i] (isRange false, start is the index) or list[a..b] (isRange true,
// either bound may be absent).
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

private:
    std::unique_ptr<Expression> listExpression_;
    std::unique_ptr<Expression> startExpression_;
    std::unique_ptr<Expression> endExpression_;
    bool isRange_;
};

} // namespace graph::query::expressions
