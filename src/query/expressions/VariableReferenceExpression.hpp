/*
 * Represents a name in an expression tree, either a bare variable or one property read from it.
 * The constructor chosen fixes which of the two it is, and the type, the text form and the copy
 * all follow from that one flag.
 */
#pragma once

#include <string>

#include "query/expressions/Expression.hpp"

namespace graph::query::expressions {

// A variable (n) or a property access on one (n.name).
class VariableReferenceExpression : public Expression {
public:
    explicit VariableReferenceExpression(std::string variableName) : variableName_(std::move(variableName)) {}
    VariableReferenceExpression(std::string variableName, std::string propertyName)
        : variableName_(std::move(variableName)), hasProperty_(true), propertyName_(std::move(propertyName)) {}

    ExpressionType getType() const override {
        return hasProperty_ ? ExpressionType::PROPERTY_ACCESS : ExpressionType::VARIABLE;
    }
    void accept(ExpressionVisitor &visitor) override;
    void accept(ConstExpressionVisitor &visitor) const override;
    std::string toString() const override { return hasProperty_ ? variableName_ + "." + propertyName_ : variableName_; }
    std::unique_ptr<Expression> clone() const override;

    const std::string &getVariableName() const { return variableName_; }
    bool hasProperty() const { return hasProperty_; }
    const std::string &getPropertyName() const { return propertyName_; }

private:
    std::string variableName_;
    // Tells the two forms apart instead of testing propertyName_ for emptiness; callers check it
    // first, since propertyName_ stays empty for a bare variable.
    bool hasProperty_ = false;
    std::string propertyName_;
};

} // namespace graph::query::expressions
