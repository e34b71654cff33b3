/*
 * Implements indexing, ranges and key access as one node type, told apart by two flags. Key access
 * is set up by its factory, and both the text and the copy depend on that flag.
 */
#include "query/expressions/ListSliceExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"
#include "query/expressions/LiteralExpression.hpp"

namespace graph::query::expressions {

void ListSliceExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void ListSliceExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::unique_ptr<ListSliceExpression> ListSliceExpression::keyAccess(std::unique_ptr<Expression> value,
                                                                    std::string key) {
    // The key takes the place of the index, with no end and no range; the constructor has no
    // parameter for the flag, so it is set afterwards.
    auto access = std::make_unique<ListSliceExpression>(
        std::move(value), std::make_unique<LiteralExpression>(std::move(key)), nullptr, false);
    access->keyAccess_ = true;
    return access;
}

std::string ListSliceExpression::toString() const {
    // The unchecked cast relies on keyAccess() having stored a LiteralExpression as the start.
    if (keyAccess_)
        return (listExpression_ ? listExpression_->toString() : std::string("null")) + "." +
               static_cast<const LiteralExpression &>(*startExpression_).getStringValue();
    std::string text = (listExpression_ ? listExpression_->toString() : std::string("null")) + "[";
    if (startExpression_)
        text += startExpression_->toString();
    // A range with start 1 and no end prints "[1..]"; with neither bound it prints "[..]".
    if (isRange_) {
        text += "..";
        if (endExpression_)
            text += endExpression_->toString();
    }
    return text + "]";
}

std::unique_ptr<Expression> ListSliceExpression::clone() const {
    auto copy = std::make_unique<ListSliceExpression>(cloneOrNull(listExpression_), cloneOrNull(startExpression_),
                                                      cloneOrNull(endExpression_), isRange_);
    // The constructor leaves the flag false; without this line a copy of n.a.b would print as
    // n.a['b'].
    copy->keyAccess_ = keyAccess_;
    return copy;
}

} // namespace graph::query::expressions
