#include "query/indexes/KeyComparator.hpp"

#include <stdexcept>
#include <string_view>
#include <variant>

namespace graph::query::indexes {

namespace {

bool lessBool(const PropertyValue &a, const PropertyValue &b) {
    return !std::get<bool>(a.variant()) && std::get<bool>(b.variant());
}

bool lessInteger(const PropertyValue &a, const PropertyValue &b) {
    return std::get<std::int64_t>(a.variant()) < std::get<std::int64_t>(b.variant());
}

bool lessDouble(const PropertyValue &a, const PropertyValue &b) {
    return std::get<double>(a.variant()) < std::get<double>(b.variant());
}

bool lessString(const PropertyValue &a, const PropertyValue &b) {
    // std::string_view compares through char_traits<char>, which orders bytes as
    // unsigned char: no locale, embedded zero bytes included.
    return std::string_view(std::get<std::string>(a.variant())) < std::string_view(std::get<std::string>(b.variant()));
}

} // namespace

KeyComparator makeComparator(PropertyType keyType) {
    switch (keyType) {
    case PropertyType::BOOLEAN:
        return &lessBool;
    case PropertyType::INTEGER:
        return &lessInteger;
    case PropertyType::DOUBLE:
        return &lessDouble;
    case PropertyType::STRING:
        return &lessString;
    default:
        throw std::logic_error("Unsupported key type for comparison.");
    }
}

} // namespace graph::query::indexes
