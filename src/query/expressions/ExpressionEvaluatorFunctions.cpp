// Function-call and quantifier visits of ExpressionEvaluator.
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/EvaluationContext.hpp"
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
    std::string range = std::to_string(signature.minArgs);
    range += signature.variadic ? "+" : "-";
    if (!signature.variadic)
        range += std::to_string(signature.maxArgs);
    throw ExpressionEvaluationException("Invalid argument count for function '" + name + "': expected " + range +
                                        ", got " + std::to_string(n));
}

// The conversions refuse nodes and relationships by kind; elsewhere an entity
// variable reads as its identifier.
bool refusesEntities(const std::string &name) {
    return name == "toInteger" || name == "toFloat" || name == "toBoolean";
}

// An entity variable as a map that names its kind (as a path holds it), so
// that the function can say what it was given; nullopt for other arguments.
std::optional<PropertyValue> entityAsKind(const EvaluationContext &context, const Expression *argument) {
    const auto *variable = dynamic_cast<const VariableReferenceExpression *>(argument);
    if (variable == nullptr || variable->hasProperty() || !context.isEntity(variable->getVariableName()))
        return std::nullopt;
    const bool node = context.getRecord().nodes().count(variable->getVariableName()) != 0;
    return PropertyValue(PropertyMap{{"_type", PropertyValue(node ? "node" : "relationship")}});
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
        // A variable an OPTIONAL MATCH left unbound is null, and so is any function of it.
        if (!context_->isEntity(variable->getVariableName())) {
            const std::optional<PropertyValue> bound = context_->getVariable(variable->getVariableName());
            if (bound && bound->isNull()) {
                result_ = PropertyValue();
                return;
            }
        }
        values.emplace_back(variable->getVariableName());
    } else {
        values.reserve(arguments.size());
        const bool byKind = refusesEntities(function->getSignature().name);
        for (const auto &argument : arguments) {
            std::optional<PropertyValue> kind = byKind ? entityAsKind(*context_, argument.get()) : std::nullopt;
            values.push_back(kind ? std::move(*kind) : evaluate(argument.get()));
        }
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
