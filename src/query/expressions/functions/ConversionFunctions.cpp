// toInteger, toFloat, toBoolean: the coercions with a null check in front.
#include <cmath>

#include "query/expressions/Coercion.hpp"
#include "query/expressions/FunctionRegistry.hpp"

namespace graph::query::expressions {

void registerConversionFunctions(FunctionRegistry &registry) {
    registry.registerFunction(makeLambdaFunction("toInteger", 1, 1, [](const FunctionArguments &args) {
        const PropertyValue &value = args[0];
        // NaN has no integer value; huge doubles saturate in toInteger.
        if (value.isNull() || (value.getType() == PropertyType::DOUBLE && std::isnan(value.asDouble())))
            return PropertyValue();
        return PropertyValue(toInteger(value));
    }));
    registry.registerFunction(makeLambdaFunction("toFloat", 1, 1, [](const FunctionArguments &args) {
        return args[0].isNull() ? PropertyValue() : PropertyValue(toDouble(args[0]));
    }));
    registry.registerFunction(makeLambdaFunction("toBoolean", 1, 1, [](const FunctionArguments &args) {
        return args[0].isNull() ? PropertyValue() : PropertyValue(toBoolean(args[0]));
    }));
}

} // namespace graph::query::expressions
