/*
 * Lets a function call node print itself, copy itself and tell from its name and argument count
 * whether its result may change between calls.
 */
#include "query/expressions/FunctionCallExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

#include <algorithm>
#include <cctype>

namespace graph::query::expressions {

// Judges this call alone: for abs(rand()) the outer call gives false, so a caller must test the
// arguments too, as InExpression::readsNoRow does.
bool FunctionCallExpression::isVolatile() const {
    std::string name = functionName_;
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "rand" || name == "randomuuid" || name == "timestamp")
        return true;
    const bool clock =
        name == "date" || name == "datetime" || name == "localdatetime" || name == "localtime" || name == "time";
    // With these names only the empty call counts: date() gives true, date(x) gives false.
    return clock && arguments_.empty();
}

void FunctionCallExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void FunctionCallExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::string FunctionCallExpression::toString() const {
    std::string text = functionName_ + (distinct_ ? "(DISTINCT " : "(");
    for (size_t i = 0; i < arguments_.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += arguments_[i] ? arguments_[i]->toString() : "null";
    }
    return text + ")";
}

std::unique_ptr<Expression> FunctionCallExpression::clone() const {
    std::vector<std::unique_ptr<Expression>> arguments;
    arguments.reserve(arguments_.size());
    for (const auto &argument : arguments_)
        arguments.push_back(cloneOrNull(argument));
    return std::make_unique<FunctionCallExpression>(functionName_, std::move(arguments), distinct_);
}

} // namespace graph::query::expressions
