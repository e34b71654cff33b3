#include "query/planner/procedures/ProcedureArguments.hpp"

#include <cmath>
#include <stdexcept>

namespace graph::query::planner {

namespace {

// The argument as the query wrote it: a string in quotes.
std::string shown(const PropertyValue &value) {
    return value.getType() == PropertyType::STRING ? "'" + value.asString() + "'" : valueToString(value);
}

[[noreturn]] void notA(const char *what, const PropertyValue &value) {
    throw std::invalid_argument(std::string("expected ") + what + ", got " + shown(value));
}

[[noreturn]] void outOfRange(const char *what, const PropertyValue &value) {
    throw std::out_of_range(std::string(what) + " out of range: " + shown(value));
}

// The standard library's own texts name its conversion, not the argument.
template <typename Parse>
auto parseNumber(Parse parse, const PropertyValue &value, const char *what, const char *kind) {
    try {
        return parse();
    } catch (const std::invalid_argument &) {
        notA(what, value);
    } catch (const std::out_of_range &) {
        outOfRange(kind, value);
    }
}

} // namespace

std::string textArgument(const PropertyValue &value) {
    return value.getType() == PropertyType::STRING ? value.asString() : valueToString(value);
}

int64_t integerArgument(const PropertyValue &value) {
    switch (value.getType()) {
    case PropertyType::INTEGER:
        return value.asInteger();
    case PropertyType::DOUBLE: {
        const double number = value.asDouble();
        if (std::isnan(number))
            notA("an integer", value);
        // +-2^63 are exact as doubles; -2^63 fits, 2^63 does not.
        if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0))
            outOfRange("integer", value);
        return static_cast<int64_t>(number);
    }
    case PropertyType::STRING:
        return parseNumber([&] { return std::stoll(value.asString()); }, value, "an integer", "integer");
    default:
        notA("an integer", value);
    }
}

double doubleArgument(const PropertyValue &value) {
    switch (value.getType()) {
    case PropertyType::INTEGER:
        return static_cast<double>(value.asInteger());
    case PropertyType::DOUBLE:
        return value.asDouble();
    case PropertyType::STRING:
        return parseNumber([&] { return std::stod(value.asString()); }, value, "a number", "number");
    default:
        notA("a number", value);
    }
}

int32_t int32Argument(const PropertyValue &value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(integerArgument(value))));
}

void requireExactly(const std::vector<PropertyValue> &arguments, size_t count, const char *usage) {
    if (arguments.size() != count)
        throw std::runtime_error(usage);
}

void requireAtLeast(const std::vector<PropertyValue> &arguments, size_t count, const char *usage) {
    if (arguments.size() < count)
        throw std::runtime_error(usage);
}

} // namespace graph::query::planner
