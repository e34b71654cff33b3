// toInteger, toFloat, toBoolean: the coercions with a null check in front.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "query/expressions/Coercion.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/FunctionRegistry.hpp"

namespace graph::query::expressions {

namespace {

// The integer part of value; one outside the 64-bit range is an error, not
// the nearest integer.
int64_t integerPart(double value) {
    const double truncated = std::trunc(value);
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0))
        throw ExpressionEvaluationException("toInteger(): " + valueToString(PropertyValue(value)) +
                                            " is out of the integer range");
    return static_cast<int64_t>(truncated);
}

// A text that is wholly an integer or a decimal number; null for any other.
PropertyValue integerOfText(const std::string &text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return PropertyValue();
    const char *begin = text.c_str();
    char *end = nullptr;
    errno = 0;
    const long long whole = std::strtoll(begin, &end, 10);
    if (static_cast<size_t>(end - begin) == text.size()) {
        if (errno == ERANGE)
            throw ExpressionEvaluationException("toInteger(): '" + text + "' is out of the integer range");
        return PropertyValue(static_cast<int64_t>(whole));
    }
    const double number = std::strtod(begin, &end);
    if (static_cast<size_t>(end - begin) != text.size() || std::isnan(number))
        return PropertyValue();
    return PropertyValue(integerPart(number));
}

} // namespace

void registerConversionFunctions(FunctionRegistry &registry) {
    registry.registerFunction(makeLambdaFunction("toInteger", 1, 1, [](const FunctionArguments &args) {
        const PropertyValue &value = args[0];
        // NaN has no integer value.
        if (value.isNull() || (value.getType() == PropertyType::DOUBLE && std::isnan(value.asDouble())))
            return PropertyValue();
        if (value.getType() == PropertyType::DOUBLE)
            return PropertyValue(integerPart(value.asDouble()));
        if (value.getType() == PropertyType::STRING)
            return integerOfText(value.asString());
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
