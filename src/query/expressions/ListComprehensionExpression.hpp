/*
 * Declares one node type that serves filtering, extracting and reducing. It owns up to three child
 * expressions plus the name of the local variable, and hands them to visitors as borrowed
 * pointers. Absent children are held as null, so callers must test a pointer before following it.
 */
#pragma once

#include <cstdint>
#include <string>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// [x IN list WHERE cond | projection]. The form only decides the text;
// evaluation filters by WHERE and maps by the projection whenever present.
class ListComprehensionExpression : public Expression {
public:
    // Unscoped, so a Form converts to the int32_t that the constructor takes and getForm()
    // returns.
    enum Form : int32_t { FILTER = 0, EXTRACT = 1, REDUCE = 2 };

    // Takes ownership of the children and stores form without checking its range; toString() lays
    // out any value other than FILTER and REDUCE as it does EXTRACT.
    ListComprehensionExpression(std::string variableName, std::unique_ptr<Expression> listExpression,
                                std::unique_ptr<Expression> whereExpression,
                                std::unique_ptr<Expression> projectionExpression, int32_t form)
        : variableName_(std::move(variableName)), listExpression_(std::move(listExpression)),
          whereExpression_(std::move(whereExpression)), projectionExpression_(std::move(projectionExpression)),
          form_(form) {}

    ExpressionType getType() const override { return ExpressionType::LIST_COMPREHENSION; }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    std::string toString() const override;
    std::unique_ptr<Expression> clone() const override;

    const std::string &getVariableName() const { return variableName_; }
    const Expression *getListExpression() const { return listExpression_.get(); }
    const Expression *getWhereExpression() const { return whereExpression_.get(); }
    const Expression *getProjectionExpression() const { return projectionExpression_.get(); }
    int32_t getForm() const { return form_; }

private:
    std::string variableName_;
    std::unique_ptr<Expression> listExpression_;
    std::unique_ptr<Expression> whereExpression_;
    std::unique_ptr<Expression> projectionExpression_;
    int32_t form_;
};

} // namespace graph::query::expressions
