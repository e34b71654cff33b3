// toInteger, toFloat, toBoolean. They agree on text: blanks around it are
// ignored, and text that is not wholly a number (or, for toBoolean, true or
// false in any case) gives null. A value of a kind they do not convert is a
// type error naming the function and the kind.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>

#include "query/expressions/Coercion.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/FunctionRegistry.hpp"
#include "values/NumberText.hpp"

namespace graph::query::expressions {

namespace {

// Being noreturn, this lets the default branches of the switches below end without a return value.
// The wanted and actual types travel in the exception beside the text.
[[noreturn]] void refuseKind(const char *function, const char *accepted, const PropertyValue &value,
                             PropertyType wanted) {
    throw TypeMismatchException(std::string(function) + "(): expected " + accepted + ", not " + kindName(value),
                                wanted, value.getType());
}

// Quotes the text as the caller passed it, with its surrounding blanks, because the callers hand
// over the untrimmed string.
[[noreturn]] void outOfRange(const char *function, const std::string &text, const char *range) {
    throw ExpressionEvaluationException(std::string(function) + "(): '" + text + "' is out of the " + range +
                                        " range");
}

// Returns a view into the caller's characters, so the result must not outlive them. For "  42 "
// the first non-blank is at 2 and the last at 3, giving length 3 - 2 + 1 = 2.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(blanks);
    // Empty or all-blank text stops here; past this point a non-blank exists, so find_last_not_of
    // below cannot return npos.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The integer part of value; one outside the 64-bit range is an error, not
// the nearest integer.
int64_t integerPart(double value) {
    // Truncation goes toward zero, so 2.9 gives 2 and -2.9 gives -2.
    const double truncated = std::trunc(value);
    // The bounds are -2^63, included, and 2^63, excluded. The largest int64, 2^63 - 1, has no
    // exact double and would round up to 2^63, so the upper test must be a strict one. The negated
    // form also rejects NaN, for which both comparisons are false. The check has to precede the
    // cast, which is undefined for a value that does not fit.
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0))
        throw ExpressionEvaluationException("toInteger(): " + valueToString(PropertyValue(value)) +
                                            " is out of the integer range");
    return static_cast<int64_t>(truncated);
}

// Whole-number text uses the integer that was read directly, so 9007199254740993 (2^53 + 1) is not
// rounded by passing through a double. Other numeric text goes through the double and loses its
// fraction.
PropertyValue integerOfText(const std::string &text) {
    const DecimalText number = readDecimalText(trimmed(text));
    switch (number.kind) {
    case DecimalText::Kind::NotANumber:
        return PropertyValue();
    case DecimalText::Kind::Integer:
        if (!number.integerFits)
            outOfRange("toInteger", text, "integer");
        return PropertyValue(number.integer);
    default:
        // This tests only that the text fits a double; integerPart then applies the narrower
        // integer range with its own error.
        if (!number.realFits)
            outOfRange("toInteger", text, "float");
        return PropertyValue(integerPart(number.real));
    }
}

// Integer text takes number.real as well, and integerFits is not consulted, so digits too long for
// an int64 still convert as long as realFits holds.
PropertyValue floatOfText(const std::string &text) {
    const DecimalText number = readDecimalText(trimmed(text));
    if (number.kind == DecimalText::Kind::NotANumber)
        return PropertyValue();
    if (!number.realFits)
        outOfRange("toFloat", text, "float");
    return PropertyValue(number.real);
}

PropertyValue booleanOfText(const std::string &text) {
    // A copy is needed because the lowering below works in place, while trimmed gives a read-only
    // view.
    std::string word(trimmed(text));
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (word == "true")
        return PropertyValue(true);
    if (word == "false")
        return PropertyValue(false);
    return PropertyValue();
}

PropertyValue toIntegerOf(const FunctionArguments &args) {
    const PropertyValue &value = args[0];
    // The mark is tested before the type, so a marked value is refused whatever getType says,
    // rather than being converted by the switch.
    if (value.entityMark() != EntityMark::NONE)
        refuseKind("toInteger", "a number or a STRING", value, PropertyType::INTEGER);
    switch (value.getType()) {
    case PropertyType::NULL_TYPE:
    case PropertyType::INTEGER:
        return value;
    case PropertyType::DOUBLE:
        // NaN has no integer value.
        return std::isnan(value.asDouble()) ? PropertyValue() : PropertyValue(integerPart(value.asDouble()));
    case PropertyType::STRING:
        return integerOfText(value.asString());
    default:
        refuseKind("toInteger", "a number or a STRING", value, PropertyType::INTEGER);
    }
}

PropertyValue toFloatOf(const FunctionArguments &args) {
    const PropertyValue &value = args[0];
    if (value.entityMark() != EntityMark::NONE)
        refuseKind("toFloat", "a number or a STRING", value, PropertyType::DOUBLE);
    switch (value.getType()) {
    case PropertyType::NULL_TYPE:
    case PropertyType::DOUBLE:
        return value;
    case PropertyType::INTEGER:
        // Integers beyond 2^53 in magnitude may be rounded: 9007199254740993 becomes
        // 9007199254740992.
        return PropertyValue(static_cast<double>(value.asInteger()));
    case PropertyType::STRING:
        return floatOfText(value.asString());
    default:
        refuseKind("toFloat", "a number or a STRING", value, PropertyType::DOUBLE);
    }
}

PropertyValue toBooleanOf(const FunctionArguments &args) {
    const PropertyValue &value = args[0];
    if (value.entityMark() != EntityMark::NONE)
        refuseKind("toBoolean", "a BOOLEAN, an INTEGER or a STRING", value, PropertyType::BOOLEAN);
    switch (value.getType()) {
    case PropertyType::NULL_TYPE:
    case PropertyType::BOOLEAN:
        return value;
    case PropertyType::INTEGER:
        // Any nonzero integer is true, negatives included. Text differs: the string "1" is neither
        // word, so it gives null.
        return PropertyValue(value.asInteger() != 0);
    case PropertyType::STRING:
        return booleanOfText(value.asString());
    default:
        refuseKind("toBoolean", "a BOOLEAN, an INTEGER or a STRING", value, PropertyType::BOOLEAN);
    }
}

} // namespace

// The 1, 1 is the least and greatest number of arguments. The callbacks read args[0] with no size
// check, so they depend on it.
void registerConversionFunctions(FunctionRegistry &registry) {
    registry.registerFunction(makeLambdaFunction("toInteger", 1, 1, toIntegerOf));
    registry.registerFunction(makeLambdaFunction("toFloat", 1, 1, toFloatOf));
    registry.registerFunction(makeLambdaFunction("toBoolean", 1, 1, toBooleanOf));
}

} // namespace graph::query::expressions
