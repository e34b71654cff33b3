#pragma once

#include <cstdint>
#include <string>

namespace graph::storage::constraints {

// The kind of a schema constraint, as IConstraint::getType reports it.
enum class ConstraintType : std::uint8_t {
    UNIQUE = 1,
    NOT_NULL = 2,
    PROPERTY_TYPE = 3,
    NODE_KEY = 4,
};

// Declared type name (any letter case) -> PropertyType tag: BOOLEAN 2, INTEGER 3,
// FLOAT and DOUBLE 4, STRING 5, LIST 6, MAP 7. Throws std::runtime_error
// "Unknown property type: <text as given>" for any other name.
std::uint8_t parsePropertyType(const std::string &text);

// Tag -> the name messages use ("FLOAT" for 4); "UNKNOWN" for other tags.
std::string propertyTypeName(std::uint8_t tag);

} // namespace graph::storage::constraints
