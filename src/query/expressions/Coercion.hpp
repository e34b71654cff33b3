#pragma once

#include <cstdint>
#include <string>

#include "values/PropertyValue.hpp"

namespace graph::query::expressions {

// The three conversions every expression uses.

// Never fails: null false; numbers non-zero (NaN true); strings "false" and ""
// false, everything else true; lists and maps non-empty; temporal values true.
bool toBoolean(const PropertyValue &value);

// null 0.0, booleans 1.0/0.0, integers to the nearest double, strings parsed
// as a whole (strtod syntax, "" is 0.0). Throws TypeMismatchException for
// unparsable strings, lists, maps and temporal values.
double toDouble(const PropertyValue &value);

// null 0, booleans 1/0, doubles truncated toward zero (saturating at the
// int64 range, NaN 0), strings as an optional '-' then digits with the rest
// ignored. Throws TypeMismatchException for strings without digits or out of
// range, lists, maps and temporal values.
int64_t toInteger(const PropertyValue &value);

// A double truncated toward zero and clamped to the int64 range; NaN gives 0.
int64_t saturatingTruncate(double value);

// The kind of a value as error messages name it: the type name, except that
// a path element and the list of a path say NODE, RELATIONSHIP and PATH.
std::string kindName(const PropertyValue &value);

// An argument that must be an INTEGER (not null: callers decide what null
// gives). Throws TypeMismatchException "<what> must be an INTEGER, not <kind>".
int64_t integerArgument(const PropertyValue &value, const std::string &what);

} // namespace graph::query::expressions
