/*
 * Converts dynamically typed values to bool, double and int64, and names their kinds for error
 * messages. Each public conversion switches on the value's type; strings go on to parseInteger or
 * parseDouble, and doubles bound for an integer go through saturatingTruncate. The two parsers
 * differ in strictness: parseInteger stops at the first non-digit, while parseDouble insists on
 * consuming the whole text.
 */
#include "query/expressions/Coercion.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "query/expressions/ExpressionExceptions.hpp"

namespace graph::query::expressions {

namespace {

// Reads an optional '-' and the digits after it. A leading '+' or space counts as a non-digit, so
// "+5" is refused while "12abc" gives 12.
int64_t parseInteger(const std::string &text) {
    size_t position = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        position = 1;
    // Accumulate the magnitude unsigned so that -9223372036854775808 fits.
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    bool anyDigit = false;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
        const uint64_t digit = static_cast<uint64_t>(text[position] - '0');
        // Tests before multiplying, so magnitude cannot wrap. For a positive number ending in 8,
        // (9223372036854775807 - 8) / 10 is 922337203685477579, so the prefix 922337203685477580
        // is refused; with a final 7 the bound is 922337203685477580 and it passes.
        if (magnitude > (limit - digit) / 10)
            throw TypeMismatchException("Cannot convert string '" + text + "' to integer", PropertyType::INTEGER,
                                        PropertyType::STRING);
        magnitude = magnitude * 10 + digit;
        anyDigit = true;
    }
    // Reached with no digits by "", "-" and "abc" alike; without the flag they would come out as
    // 0.
    if (!anyDigit)
        throw TypeMismatchException("Cannot convert string '" + text + "' to integer", PropertyType::INTEGER,
                                    PropertyType::STRING);
    // The negation is done unsigned because a magnitude of 2^63 has no positive int64 form; it
    // maps to the smallest int64.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

double parseDouble(const std::string &text) {
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtod skips leading white space but not trailing, so " 1.5" parses and "1.5 " throws below.
    // A number too large, such as "1e999", gives infinity rather than an error, as errno is not
    // consulted.
    const double result = std::strtod(begin, &end);
    // An embedded NUL byte also stops the parse short of the text's end.
    if (static_cast<size_t>(end - begin) != text.size())
        throw TypeMismatchException("Cannot convert string '" + text + "' to double", PropertyType::DOUBLE,
                                    PropertyType::STRING);
    return result;
}

// Null means the value carries neither entity mark, and kindName then goes on to the other tests.
const char *entityKind(const PropertyValue &value) {
    switch (value.entityMark()) {
    case EntityMark::NODE:
        return "NODE";
    case EntityMark::RELATIONSHIP:
        return "RELATIONSHIP";
    default:
        return nullptr;
    }
}

} // namespace

std::string kindName(const PropertyValue &value) {
    if (const char *kind = entityKind(value))
        return kind;
    // Only the first element is examined, so a list starting with a node is named PATH whatever
    // follows it. The emptiness test must come first, as front() needs an element.
    if (value.getType() == PropertyType::LIST && !value.asList().empty()) {
        const char *first = entityKind(value.asList().front());
        if (first != nullptr && std::string_view(first) == "NODE")
            return "PATH";
    }
    return valueTypeName(value.getType());
}

int64_t integerArgument(const PropertyValue &value, const std::string &what) {
    if (value.getType() != PropertyType::INTEGER)
        throw TypeMismatchException(what + " must be an INTEGER, not " + kindName(value), PropertyType::INTEGER,
                                    value.getType());
    return value.asInteger();
}

int64_t saturatingTruncate(double value) {
    // NaN has to be caught first: it compares false with both bounds below and would reach the
    // cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    // The comparison is strict because -2^63 itself fits in an int64 and can go through the cast.
    if (value < -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

bool toBoolean(const PropertyValue &value) {
    switch (value.getType()) {
    case PropertyType::NULL_TYPE:
    case PropertyType::UNKNOWN:
        return false;
    case PropertyType::BOOLEAN:
        return value.asBool();
    case PropertyType::INTEGER:
        return value.asInteger() != 0;
    case PropertyType::DOUBLE:
        return value.asDouble() != 0.0;
    case PropertyType::STRING: {
        const std::string &text = value.asString();
        // The match is exact and case-sensitive, so "False", "0" and " " all count as true.
        if (text == "false")
            return false;
        return text == "true" || !text.empty();
    }
    case PropertyType::LIST:
        return !value.asList().empty();
    case PropertyType::MAP:
        return !value.asMap().empty();
    default:
        return true;
    }
}

double toDouble(const PropertyValue &value) {
    switch (value.getType()) {
    case PropertyType::NULL_TYPE:
        return 0.0;
    case PropertyType::BOOLEAN:
        return value.asBool() ? 1.0 : 0.0;
    case PropertyType::INTEGER:
        // Above 2^53 not every integer has a double: 9007199254740993 becomes 9007199254740992.
        return static_cast<double>(value.asInteger());
    case PropertyType::DOUBLE:
        return value.asDouble();
    case PropertyType::STRING:
        return parseDouble(value.asString());
    case PropertyType::LIST:
        throw TypeMismatchException("Cannot convert LIST to DOUBLE", PropertyType::DOUBLE, PropertyType::LIST);
    case PropertyType::MAP:
        throw TypeMismatchException("Cannot convert MAP to DOUBLE", PropertyType::DOUBLE, PropertyType::MAP);
    default:
        throw TypeMismatchException("Cannot convert temporal type to DOUBLE", PropertyType::DOUBLE,
                                    PropertyType::UNKNOWN);
    }
}

int64_t toInteger(const PropertyValue &value) {
    switch (value.getType()) {
    case PropertyType::NULL_TYPE:
        return 0;
    case PropertyType::BOOLEAN:
        return value.asBool() ? 1 : 0;
    case PropertyType::INTEGER:
        return value.asInteger();
    case PropertyType::DOUBLE:
        return saturatingTruncate(value.asDouble());
    case PropertyType::STRING:
        return parseInteger(value.asString());
    case PropertyType::LIST:
        throw TypeMismatchException("Cannot convert LIST to INTEGER", PropertyType::INTEGER, PropertyType::LIST);
    case PropertyType::MAP:
        throw TypeMismatchException("Cannot convert MAP to INTEGER", PropertyType::INTEGER, PropertyType::MAP);
    default:
        throw TypeMismatchException("Cannot convert temporal type to INTEGER", PropertyType::INTEGER,
                                    PropertyType::UNKNOWN);
    }
}

} // namespace graph::query::expressions
