#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "values/PropertyValue.hpp"

namespace graph::query::planner {

// Conversions of CALL arguments, shared by the procedure factories. Numbers
// are taken from their typed value: an INTEGER as it is, a DOUBLE truncated
// toward zero (1234567.0 gives 1234567, 3.9 gives 3), a STRING read as a
// decimal number with trailing text ignored ("12x" gives 12). Anything else
// (null, boolean, list, map, temporal) is refused with std::invalid_argument
// "expected an integer, got <value>" ("expected a number, ..." for doubles); a
// value beyond the type's range with std::out_of_range "integer out of range:
// <value>" ("number ..."). A string value is shown in quotes.

// The display text of the value; a string unchanged.
std::string textArgument(const PropertyValue &value);
int64_t integerArgument(const PropertyValue &value);
double doubleArgument(const PropertyValue &value);
// An integer argument kept to its low 32 bits.
int32_t int32Argument(const PropertyValue &value);

// Throw std::runtime_error with usage unless the count fits.
void requireExactly(const std::vector<PropertyValue> &arguments, size_t count, const char *usage);
void requireAtLeast(const std::vector<PropertyValue> &arguments, size_t count, const char *usage);

} // namespace graph::query::planner
