#pragma once

#include "values/PropertyType.hpp"
#include "values/PropertyValue.hpp"

namespace graph::storage {

// The type name of a value ("NULL", "BOOLEAN", "INTEGER", ...), as the value
// layer names its type tags; used in constraint and index messages.
inline const char *propertyValueTypeName(const PropertyValue &value) { return valueTypeName(value.getType()); }

} // namespace graph::storage
