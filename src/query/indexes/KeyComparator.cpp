#include "query/indexes/KeyComparator.hpp"

#include <cmath>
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

// Every NaN is one key, after +infinity: a total order, so trees can hold the
// NaN holders a range whose bounds are all inclusive finds.
bool lessDouble(const PropertyValue &a, const PropertyValue &b) {
    const double x = std::get<double>(a.variant());
    const double y = std::get<double>(b.variant());
    return x < y || (std::isnan(y) && !std::isnan(x));
}

bool lessString(const PropertyValue &a, const PropertyValue &b) {
    // std::string_view compares through char_traits<char>, which orders bytes as
    // unsigned char: no locale, embedded zero bytes included.
    return std::string_view(std::get<std::string>(a.variant())) < std::string_view(std::get<std::string>(b.variant()));
}

bool lessDate(const PropertyValue &a, const PropertyValue &b) {
    return std::get<Date>(a.variant()).days < std::get<Date>(b.variant()).days;
}

bool lessDateTime(const PropertyValue &a, const PropertyValue &b) {
    return std::get<DateTime>(a.variant()).millis < std::get<DateTime>(b.variant()).millis;
}

// The value order (a month as 30 days, then the clock part), with the months
// last: P1M and P30D order alike but are not equal, so they are two keys.
bool lessDuration(const PropertyValue &a, const PropertyValue &b) {
    const Duration &x = std::get<Duration>(a.variant());
    const Duration &y = std::get<Duration>(b.variant());
    const __int128 left = static_cast<__int128>(x.months) * 30 + x.days;
    const __int128 right = static_cast<__int128>(y.months) * 30 + y.days;
    if (left != right)
        return left < right;
    if (x.nanos != y.nanos)
        return x.nanos < y.nanos;
    return x.months < y.months;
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
    case PropertyType::DATE:
        return &lessDate;
    case PropertyType::DATETIME:
        return &lessDateTime;
    case PropertyType::DURATION:
        return &lessDuration;
    default:
        throw std::logic_error("Unsupported key type for comparison.");
    }
}

} // namespace graph::query::indexes
