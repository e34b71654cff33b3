#pragma once

#include "query/expressions/BinaryOpExpression.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::expressions {

// Equality and ordering as Cypher expressions see them. They differ from the
// storage-level PropertyValue operators in one way only: an integer and a
// double compare by numeric value (1 = 1.0, 2 > 1.5), also inside lists and
// maps. Other values of different types are never equal and order by type.

// Structural equality with numeric integer/double comparison; NaN equals
// nothing; null equals null (used inside lists, by IN and by CASE).
bool valuesEqual(const PropertyValue &a, const PropertyValue &b);

// Ordering: numbers by value, other differing types by the type order null <
// boolean < number < string < list < map < date < date-time < duration, lists
// lexicographically, maps never less than each other, NaN unordered.
bool valueLess(const PropertyValue &a, const PropertyValue &b);

// The order of ORDER BY, min/max and percentiles: negative, zero or positive
// as a sorts before, with or after b. A total order, so any sort may use it:
// boolean < number < string < list < map < date < date-time < duration <
// null; numbers by value across integer and double, NaN after every number
// and equal to NaN; lists element by element; maps by their sorted keys, then
// by the values in key order.
int compareForOrder(const PropertyValue &a, const PropertyValue &b);

// Codes 6-11 and 13-16 on two non-null values; returns a BOOLEAN, or null for
// <, <=, > and >= between values of different kinds (a string and a number,
// a boolean and a number, ...): those are not ordered against each other.
// STARTS WITH, ENDS WITH and CONTAINS compare value texts; =~ is a full match
// of the left text against the right text as a pattern.
PropertyValue evaluateComparison(BinaryOperatorType op, const PropertyValue &left, const PropertyValue &right);

} // namespace graph::query::expressions
