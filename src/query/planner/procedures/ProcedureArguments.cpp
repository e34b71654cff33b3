#include "query/planner/procedures/ProcedureArguments.hpp"

#include <cmath>
#include <stdexcept>

namespace graph::query::planner {

namespace {

// The standard library's texts for these failures differ between
// implementations; the messages here are fixed.
template <typename Parse>
auto parseNumber(Parse parse, const char *invalid, const char *outOfRange) {
    try {
        return parse();
    } catch (const std::invalid_argument &) {
        throw std::invalid_argument(invalid);
    } catch (const std::out_of_range &) {
        throw std::out_of_range(outOfRange);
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
            throw std::invalid_argument("invalid stoll argument");
        // +-2^63 are exact as doubles; -2^63 fits, 2^63 does not.
        if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0))
            throw std::out_of_range("stoll argument out of range");
        return static_cast<int64_t>(number);
    }
    case PropertyType::STRING:
        return parseNumber([&] { return std::stoll(value.asString()); }, "invalid stoll argument",
                           "stoll argument out of range");
    default:
        throw std::invalid_argument("invalid stoll argument");
    }
}

double doubleArgument(const PropertyValue &value) {
    switch (value.getType()) {
    case PropertyType::INTEGER:
        return static_cast<double>(value.asInteger());
    case PropertyType::DOUBLE:
        return value.asDouble();
    case PropertyType::STRING:
        return parseNumber([&] { return std::stod(value.asString()); }, "invalid stod argument",
                           "stod argument out of range");
    default:
        throw std::invalid_argument("invalid stod argument");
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
