// Function-call and quantifier visits of ExpressionEvaluator.
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/FunctionRegistry.hpp"
#include "query/expressions/PredicateFunction.hpp"
#include "query/expressions/QuantifierFunctionExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"

namespace graph::query::expressions {

namespace {

void checkArgumentCount(const std::string &name, const FunctionSignature &signature, size_t count) {
    const auto n = static_cast<int64_t>(count);
    const bool fits = signature.variadic ? n >= signature.minArgs : n >= signature.minArgs && n <= signature.maxArgs;
    if (fits)
        return;
    const std::string range =
        std::to_string(signature.minArgs) + (signature.variadic ? "+" : "-" + std::to_string(signature.maxArgs));
    throw ExpressionEvaluationException("Invalid argument count for function '" + name + "': expected " + range +
                                        ", got " + std::to_string(n));
}

} // namespace

void ExpressionEvaluator::visit(const FunctionCallExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    const std::string &name = expression->getFunctionName();
    const ScalarFunction *function = FunctionRegistry::getInstance().lookup(name);
    if (function == nullptr)
        throw ExpressionEvaluationException("Unknown function: " + name);
    const auto &arguments = expression->getArguments();
    checkArgumentCount(name, function->getSignature(), arguments.size());

    FunctionArguments values;
    if (dynamic_cast<const EntityIntrospectionFunction *>(function) != nullptr) {
        // The argument names a row variable; it is not evaluated.
        const auto *variable =
            arguments.size() == 1 ? dynamic_cast<const VariableReferenceExpression *>(arguments[0].get()) : nullptr;
        if (variable == nullptr || variable->hasProperty())
            throw ExpressionEvaluationException(name + "() requires a variable reference argument (e.g., " + name +
                                                "(n))");
        values.emplace_back(variable->getVariableName());
    } else {
        values.reserve(arguments.size());
        for (const auto &argument : arguments)
            values.push_back(evaluate(argument.get()));
    }
    result_ = function->execute(values, *context_);
}

void ExpressionEvaluator::visit(const QuantifierFunctionExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    const std::string &name = expression->getFunctionName();
    const ScalarFunction *function = FunctionRegistry::getInstance().lookup(name);
    if (function == nullptr)
        throw ExpressionEvaluationException("Unknown quantifier function: " + name);
    const auto *predicate = dynamic_cast<const PredicateFunction *>(function);
    if (predicate == nullptr)
        throw ExpressionEvaluationException("Function " + name + " is not a quantifier function");
    // The predicate runs on a copy of the context: its own variable and any
    // it binds vanish with the copy, while enclosing variables stay visible.
    EvaluationContext scope = *context_;
    result_ = predicate->evaluatePredicate(expression->getVariableName(), expression->getListExpression(),
                                           expression->getWhereExpression(), scope);
}

} // namespace graph::query::expressions
