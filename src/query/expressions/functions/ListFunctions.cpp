// List functions: the wrong type of argument gives null, never an error
// (except range's arguments that are not integers and zero step).
#include <stdexcept>

#include "query/expressions/CheckedCopy.hpp"
#include "query/expressions/Coercion.hpp"
#include "query/expressions/EvaluationContext.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/FunctionRegistry.hpp"
#include "values/Utf8.hpp"

namespace graph::query::expressions {

namespace {

// range(start, end[, step]). A class of its own rather than a lambda: it
// ticks the run's guard per element, so a huge range can be stopped.
class RangeFunction : public ScalarFunction {
public:
    RangeFunction() : ScalarFunction(FunctionSignature{"range", 2, 3, false}) {}

    PropertyValue execute(const FunctionArguments &args, EvaluationContext &context) const override {
        for (const PropertyValue &arg : args)
            if (arg.isNull())
                return PropertyValue();
        const int64_t start = integerArgument(args[0], "range(): the start");
        const int64_t end = integerArgument(args[1], "range(): the end");
        const int64_t step = args.size() > 2 ? integerArgument(args[2], "range(): the step") : 1;
        if (step == 0)
            throw ExpressionEvaluationException("range() step cannot be zero");
        PropertyList values;
        values.reserve(16);
        if ((step > 0 && start > end) || (step < 0 && start < end))
            return values;
        int64_t current = start;
        while (step > 0 ? current <= end : current >= end) {
            context.checkLimits();
            values.emplace_back(current);
            // The series stops before a value that would leave the int64 range.
            if (__builtin_add_overflow(current, step, &current))
                break;
        }
        return values;
    }
};

const PropertyList *listOf(const PropertyValue &value) {
    return value.getType() == PropertyType::LIST ? &value.asList() : nullptr;
}

PropertyValue head(const PropertyValue &argument) {
    const PropertyList *list = listOf(argument);
    return list == nullptr || list->empty() ? PropertyValue() : list->front();
}

// tail(list): all but the first element, copied within the run's limits.
class TailFunction : public ScalarFunction {
public:
    TailFunction() : ScalarFunction(FunctionSignature{"tail", 1, 1, false}) {}

    PropertyValue execute(const FunctionArguments &args, EvaluationContext &context) const override {
        const PropertyList *list = listOf(args[0]);
        if (list == nullptr)
            return PropertyValue();
        return list->empty() ? PropertyList() : copyElements(*list, 1, list->size(), context.getGuard());
    }
};

PropertyValue last(const PropertyValue &argument) {
    const PropertyList *list = listOf(argument);
    return list == nullptr || list->empty() ? PropertyValue() : list->back();
}

PropertyValue coalesce(const FunctionArguments &args) {
    for (const PropertyValue &arg : args)
        if (!arg.isNull())
            return arg;
    return PropertyValue();
}

PropertyValue size(const PropertyValue &value) {
    if (value.getType() == PropertyType::STRING)
        return static_cast<int64_t>(utf8Length(value.asString()));
    if (value.getType() == PropertyType::LIST)
        return static_cast<int64_t>(value.asList().size());
    return PropertyValue();
}

// The elements of a path value that are path elements of that kind.
PropertyValue pathElements(const PropertyValue &value, EntityMark kind) {
    const PropertyList *list = listOf(value);
    if (list == nullptr)
        return PropertyValue();
    PropertyList elements;
    for (const PropertyValue &element : *list)
        if (element.entityMark() == kind)
            elements.push_back(element);
    return elements;
}

} // namespace

void registerListFunctions(FunctionRegistry &registry) {
    registry.registerFunction(std::make_unique<ReadingFunction>("head", head));
    registry.registerFunction(std::make_unique<TailFunction>());
    registry.registerFunction(std::make_unique<ReadingFunction>("last", last));
    registry.registerFunction(std::make_unique<RangeFunction>());
    registry.registerFunction(makeLambdaFunction("coalesce", 1, -1, coalesce, true));
    registry.registerFunction(std::make_unique<ReadingFunction>("size", size));
    registry.registerFunction(makeLambdaFunction(
        "nodes", 1, 1, [](const FunctionArguments &args) { return pathElements(args[0], EntityMark::NODE); }));
    registry.registerFunction(makeLambdaFunction("relationships", 1, 1, [](const FunctionArguments &args) {
        return pathElements(args[0], EntityMark::RELATIONSHIP);
    }));
}

} // namespace graph::query::expressions
