/*
 * Translates between the type names a property constraint is declared with and one-byte
 * PropertyType tags. One function parses a name, the other gives the name back for messages. They
 * are not exact inverses: DOUBLE parses to the same tag as FLOAT and comes back as FLOAT.
 */
#include "storage/constraints/ConstraintType.hpp"

#include "values/PropertyType.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace graph::storage::constraints {

std::uint8_t parsePropertyType(const std::string &text) {
    std::string upper = text;
    // std::toupper is undefined for negative values other than EOF, which a plain char may hold,
    // hence the unsigned char parameter.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    struct Name {
        const char *text;
        PropertyType type;
    };
    static constexpr Name kNames[] = {
        {"BOOLEAN", PropertyType::BOOLEAN}, {"INTEGER", PropertyType::INTEGER}, {"FLOAT", PropertyType::DOUBLE},
        {"DOUBLE", PropertyType::DOUBLE},   {"STRING", PropertyType::STRING},   {"LIST", PropertyType::LIST},
        {"MAP", PropertyType::MAP},
    };
    for (const Name &name : kNames)
        if (upper == name.text)
            return static_cast<std::uint8_t>(name.type);
    throw std::runtime_error("Unknown property type: " + text);
}

std::string propertyTypeName(std::uint8_t tag) {
    switch (static_cast<PropertyType>(tag)) {
    case PropertyType::BOOLEAN:
        return "BOOLEAN";
    case PropertyType::INTEGER:
        return "INTEGER";
    case PropertyType::DOUBLE:
        return "FLOAT";
    case PropertyType::STRING:
        return "STRING";
    case PropertyType::LIST:
        return "LIST";
    case PropertyType::MAP:
        return "MAP";
    // The tag is a plain byte, so the cast can yield a value outside the cases above.
    default:
        return "UNKNOWN";
    }
}

} // namespace graph::storage::constraints
