#pragma once

#include "values/PropertyValue.hpp"

namespace graph::query::indexes {

// Whether a value counts as changed. Different alternatives differ (1 vs 1.0),
// null equals null, and a NaN double differs from everything, itself included.
// Lists and maps compare by value equality. Never throws.
bool propertyValuesDiffer(const PropertyValue &a, const PropertyValue &b);

} // namespace graph::query::indexes
