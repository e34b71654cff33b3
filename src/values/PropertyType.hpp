#pragma once

#include <cstdint>

namespace graph {

// Type tag of a PropertyValue. The numbers are stored on disk as the tag byte
// of the binary value form, so they never change; 8 is deliberately unused.
enum class PropertyType : uint8_t {
    UNKNOWN = 0, // a value that holds no alternative; also "no type yet"
    NULL_TYPE = 1,
    BOOLEAN = 2,
    INTEGER = 3,
    DOUBLE = 4,
    STRING = 5,
    LIST = 6,
    MAP = 7,
    DATE = 9,
    DATETIME = 10,
    DURATION = 11,
};

// Name used for a type in messages: "NULL", "BOOLEAN", "INTEGER", "DOUBLE",
// "STRING", "LIST", "MAP", "DATE", "DATETIME", "DURATION"; "NULL" for a tag
// without a name (0, 8, 12 and above).
const char *valueTypeName(PropertyType type);

} // namespace graph
