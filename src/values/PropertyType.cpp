/*
 * Gives each property type a fixed upper-case name. The names are string literals, so a caller may
 * keep the pointer and must not free it.
 */
#include "values/PropertyType.hpp"

namespace graph {

const char *valueTypeName(PropertyType type) {
    switch (type) {
    case PropertyType::BOOLEAN:
        return "BOOLEAN";
    case PropertyType::INTEGER:
        return "INTEGER";
    case PropertyType::DOUBLE:
        return "DOUBLE";
    case PropertyType::STRING:
        return "STRING";
    case PropertyType::LIST:
        return "LIST";
    case PropertyType::MAP:
        return "MAP";
    case PropertyType::DATE:
        return "DATE";
    case PropertyType::DATETIME:
        return "DATETIME";
    case PropertyType::DURATION:
        return "DURATION";
    // A value with no case above reads as NULL too, so the result is never a null pointer.
    default:
        return "NULL";
    }
}

} // namespace graph
