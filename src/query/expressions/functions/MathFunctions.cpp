// Math functions: arguments through toDouble, DOUBLE results, null for null
// and for values outside a function's domain (NaN passes the domain tests).
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "query/expressions/Arithmetic.hpp"
#include "query/expressions/Coercion.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/FunctionRegistry.hpp"

namespace graph::query::expressions {

namespace {

// A one-argument double function; domain(x) false gives null.
LambdaScalarFunction::Callback unary(double (*function)(double), bool (*domain)(double) = nullptr) {
    return [function, domain](const FunctionArguments &args) -> PropertyValue {
        if (args[0].isNull())
            return PropertyValue();
        const double x = toDouble(args[0]);
        // With no domain given, the result is whatever the function yields, so exp(1000) is
        // infinity rather than null.
        if (domain != nullptr && !domain(x))
            return PropertyValue();
        return function(x);
    };
}

// Null in either argument gives null. There is no domain test here, so pow(-8, 0.5) comes out as
// the NaN of std::pow.
LambdaScalarFunction::Callback binary(double (*function)(double, double)) {
    return [function](const FunctionArguments &args) -> PropertyValue {
        if (args[0].isNull() || args[1].isNull())
            return PropertyValue();
        return function(toDouble(args[0]), toDouble(args[1]));
    };
}

// Written as negated tests so that NaN passes them.
bool notNegative(double x) { return !(x < 0.0); }
// Zero is excluded too, so log(0) gives null instead of negative infinity, while sqrt(0) passes
// notNegative and gives 0.
bool positive(double x) { return !(x <= 0.0); }
bool withinUnit(double x) { return !(x < -1.0 || x > 1.0); }

// The wrappers give each function a single double signature whose address can be passed to unary
// or binary; the std names are overloaded, and taking their address directly is not portable.
double ceilOf(double x) { return std::ceil(x); }
double floorOf(double x) { return std::floor(x); }
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double roundOf(double x) { return std::round(x); }
double sqrtOf(double x) { return std::sqrt(x); }
double logOf(double x) { return std::log(x); }
double log10Of(double x) { return std::log10(x); }
double expOf(double x) { return std::exp(x); }
double sinOf(double x) { return std::sin(x); }
double cosOf(double x) { return std::cos(x); }
double tanOf(double x) { return std::tan(x); }
double asinOf(double x) { return std::asin(x); }
double acosOf(double x) { return std::acos(x); }
double atanOf(double x) { return std::atan(x); }
double powOf(double x, double y) { return std::pow(x, y); }
// The order is y first, then x, and binary passes the query's arguments in that same order.
double atan2Of(double y, double x) { return std::atan2(y, x); }

// Each thread seeds and keeps its own generator, so calls need no lock. Shifting 64 random bits
// right by 11 leaves 53, as many as a double holds exactly; scaling by 2^-53 gives a value from 0
// up to 1 - 2^-53, so 1 itself is never returned.
double randomUnit() {
    thread_local std::mt19937_64 generator(std::random_device{}());
    return static_cast<double>(generator() >> 11) * 0x1.0p-53;
}

PropertyValue absolute(const FunctionArguments &args) {
    const PropertyValue &value = args[0];
    if (value.isNull())
        return PropertyValue();
    if (value.getType() == PropertyType::INTEGER) {
        const int64_t x = value.asInteger();
        // The smallest int64 is -2^63, and its negation 2^63 is one above the largest, so negating
        // it would overflow. The test must come before the -x below.
        if (x == std::numeric_limits<int64_t>::min())
            throw ExpressionEvaluationException("Integer overflow: abs(" + std::to_string(x) +
                                                ") does not fit in 64 bits");
        return x < 0 ? -x : x;
    }
    return std::fabs(toDouble(value));
}

PropertyValue sign(const FunctionArguments &args) {
    if (args[0].isNull())
        return PropertyValue();
    const double x = toDouble(args[0]);
    // The result is an integer, not a double. NaN fails both comparisons and therefore gives 0, as
    // do 0.0 and -0.0.
    return int64_t{x > 0.0 ? 1 : x < 0.0 ? -1 : 0};
}

} // namespace

// The two numbers are the least and greatest argument counts, which must match what each callback
// reads: unary uses args[0] and binary also args[1], neither checking the size. A domain test is
// passed only for sqrt, log, log10, asin and acos.
void registerMathFunctions(FunctionRegistry &registry) {
    registry.registerFunction(makeLambdaFunction("abs", 1, 1, absolute));
    registry.registerFunction(makeLambdaFunction("ceil", 1, 1, unary(ceilOf)));
    registry.registerFunction(makeLambdaFunction("floor", 1, 1, unary(floorOf)));
    registry.registerFunction(makeLambdaFunction("round", 1, 1, unary(roundOf)));
    registry.registerFunction(makeLambdaFunction("sqrt", 1, 1, unary(sqrtOf, notNegative)));
    registry.registerFunction(makeLambdaFunction("sign", 1, 1, sign));
    registry.registerFunction(makeLambdaFunction("log", 1, 1, unary(logOf, positive)));
    registry.registerFunction(makeLambdaFunction("log10", 1, 1, unary(log10Of, positive)));
    registry.registerFunction(makeLambdaFunction("exp", 1, 1, unary(expOf)));
    registry.registerFunction(makeLambdaFunction("pow", 2, 2, binary(powOf)));
    registry.registerFunction(makeLambdaFunction("sin", 1, 1, unary(sinOf)));
    registry.registerFunction(makeLambdaFunction("cos", 1, 1, unary(cosOf)));
    registry.registerFunction(makeLambdaFunction("tan", 1, 1, unary(tanOf)));
    registry.registerFunction(makeLambdaFunction("asin", 1, 1, unary(asinOf, withinUnit)));
    registry.registerFunction(makeLambdaFunction("acos", 1, 1, unary(acosOf, withinUnit)));
    registry.registerFunction(makeLambdaFunction("atan", 1, 1, unary(atanOf)));
    registry.registerFunction(makeLambdaFunction("atan2", 2, 2, binary(atan2Of)));
    // The generator is called inside the lambda, so each execution draws a new number instead of
    // repeating one fixed at registration.
    registry.registerFunction(
        makeLambdaFunction("rand", 0, 0, [](const FunctionArguments &) { return PropertyValue(randomUnit()); }));
    registry.registerFunction(
        makeLambdaFunction("pi", 0, 0, [](const FunctionArguments &) { return PropertyValue(3.141592653589793); }));
    registry.registerFunction(
        makeLambdaFunction("e", 0, 0, [](const FunctionArguments &) { return PropertyValue(2.718281828459045); }));
}

} // namespace graph::query::expressions
