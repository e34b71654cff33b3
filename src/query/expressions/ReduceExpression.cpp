/*
 * Lets visitors reach the reduce node, prints it back in query form and makes deep copies of it.
 */
#include "query/expressions/ReduceExpression.hpp"

#include "query/expressions/ExpressionVisitor.hpp"

namespace graph::query::expressions {

void ReduceExpression::accept(ExpressionVisitor &visitor) { visitor.visit(this); }
void ReduceExpression::accept(ConstExpressionVisitor &visitor) const { visitor.visit(this); }

std::string ReduceExpression::toString() const {
    return "reduce(" + accumulatorName_ + " = " + textOf(initialExpression_) + ", " + variableName_ + " IN " +
           textOf(listExpression_) + " | " + textOf(bodyExpression_) + ")";
}

// The arguments follow the constructor's interleaved order of names and subtrees. Two names and
// three subtrees share their types, so swapping two of a kind would still compile.
std::unique_ptr<Expression> ReduceExpression::clone() const {
    return std::make_unique<ReduceExpression>(accumulatorName_, cloneOrNull(initialExpression_), variableName_,
                                              cloneOrNull(listExpression_), cloneOrNull(bodyExpression_));
}

} // namespace graph::query::expressions
