#pragma once

#include "query/expressions/BinaryOpExpression.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::expressions {

// Codes 0-5 on two non-null values: temporal arithmetic, string
// concatenation with +, integer arithmetic that wraps modulo 2^64 (never
// undefined), and double arithmetic through toDouble. Throws
// DivisionByZeroException and the conversion errors of toDouble.
PropertyValue evaluateArithmetic(BinaryOperatorType op, const PropertyValue &left, const PropertyValue &right);

// Two's-complement wrapping helpers (the smallest int64 negates to itself).
int64_t wrappingAdd(int64_t a, int64_t b);
int64_t wrappingSubtract(int64_t a, int64_t b);
int64_t wrappingMultiply(int64_t a, int64_t b);
int64_t wrappingNegate(int64_t a);

// Integer operations of queries: a result outside 64 bits throws
// ExpressionEvaluationException naming the operation.
int64_t checkedAdd(int64_t a, int64_t b);
int64_t checkedSubtract(int64_t a, int64_t b);
int64_t checkedMultiply(int64_t a, int64_t b);
int64_t checkedNegate(int64_t a);

} // namespace graph::query::expressions
