#pragma once

#include "values/PropertyValue.hpp"

#include <cmath>

namespace graph::query::indexes {

// Strict ordering of the keys of one B+tree. Stateless: a plain function, so
// copies are interchangeable and a call allocates nothing. Both keys must hold
// the tree's alternative; anything else throws std::bad_variant_access.
using KeyComparator = bool (*)(const PropertyValue &a, const PropertyValue &b);

// The ordering for BOOLEAN (false < true), INTEGER (signed), DOUBLE (IEEE,
// with every NaN one key after +infinity; -0.0 equals 0.0), STRING (unsigned
// bytes, shorter prefix first), DATE and DATETIME (in time) and DURATION
// (months as 30 days plus days, then the clock part, then months: keys equal
// exactly when = calls the durations equal). Any other type throws std::logic_error "Unsupported
// key type for comparison.".
KeyComparator makeComparator(PropertyType keyType);

// Whether a property index finds value by a lookup (the types makeComparator
// orders, and lists and maps through their key text). Null equals nothing and
// is found by no lookup.
inline bool isIndexKeyed(const PropertyValue &value) {
    switch (value.getType()) {
    case PropertyType::BOOLEAN:
    case PropertyType::INTEGER:
    case PropertyType::DOUBLE:
    case PropertyType::STRING:
    case PropertyType::LIST:
    case PropertyType::MAP:
    case PropertyType::DATE:
    case PropertyType::DATETIME:
    case PropertyType::DURATION:
        return true;
    default:
        return false;
    }
}

// Whether a range lookup orders value: numbers (but NaN), strings, booleans,
// dates and date-times, each only among its own kind.
inline bool isRangeKeyed(const PropertyValue &value) {
    switch (value.getType()) {
    case PropertyType::INTEGER:
    case PropertyType::STRING:
    case PropertyType::BOOLEAN:
    case PropertyType::DATE:
    case PropertyType::DATETIME:
        return true;
    case PropertyType::DOUBLE:
        return !std::isnan(value.asDouble());
    default:
        return false;
    }
}

} // namespace graph::query::indexes
