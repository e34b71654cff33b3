/*
 * Builds small expression trees by hand and evaluates them, so that tests can check the evaluator
 * without parsing a query. Free functions make literal, variable, operator, call and pattern
 * nodes, and expressions nest by passing ownership upwards as ExprPtr. EvalFixture holds the row,
 * parameters and guard that an evaluation reads; a test fills them, builds an expression and calls
 * eval() for the result or error() for the message. sameValue() and describe() help compare and
 * print results.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "query/execution/Record.hpp"
#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/ExpressionPattern.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/ListLiteralExpression.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/ParameterExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"

namespace graph::query::testing {

using expressions::BinaryOperatorType;
using ExprPtr = std::unique_ptr<expressions::Expression>;

inline constexpr int64_t MIN64 = std::numeric_limits<int64_t>::min();
inline constexpr int64_t MAX64 = std::numeric_limits<int64_t>::max();

inline PropertyValue list(PropertyList values) { return PropertyValue(std::move(values)); }

// Each helper fixes the argument type, so dblLit(1) makes its literal from a double and intLit(1)
// from an int64_t.
inline ExprPtr intLit(int64_t v) { return std::make_unique<expressions::LiteralExpression>(v); }
inline ExprPtr dblLit(double v) { return std::make_unique<expressions::LiteralExpression>(v); }
inline ExprPtr strLit(std::string v) { return std::make_unique<expressions::LiteralExpression>(std::move(v)); }
inline ExprPtr boolLit(bool v) { return std::make_unique<expressions::LiteralExpression>(v); }
inline ExprPtr nullLit() { return std::make_unique<expressions::LiteralExpression>(); }
// (source)-[]-(target) in a direction (0 out, 1 in, 2 either), printed as text.
inline expressions::ExpressionPattern oneHop(std::string source, int32_t direction, std::string target,
                                             std::string text = "pattern") {
    expressions::ExpressionPattern pattern;
    pattern.text = std::move(text);
    pattern.nodes.push_back({std::move(source), {}, nullptr});
    pattern.relationships.push_back({"", {}, direction, nullptr, false, 1, 1});
    pattern.nodes.push_back({std::move(target), {}, nullptr});
    return pattern;
}
inline ExprPtr var(std::string name) {
    return std::make_unique<expressions::VariableReferenceExpression>(std::move(name));
}
inline ExprPtr prop(std::string name, std::string key) {
    return std::make_unique<expressions::VariableReferenceExpression>(std::move(name), std::move(key));
}
inline ExprPtr binary(ExprPtr left, BinaryOperatorType op, ExprPtr right) {
    return std::make_unique<expressions::BinaryOpExpression>(std::move(left), op, std::move(right));
}
inline ExprPtr call(std::string name, std::vector<ExprPtr> arguments) {
    return std::make_unique<expressions::FunctionCallExpression>(std::move(name), std::move(arguments));
}
template <typename... Args>
ExprPtr call(std::string name, Args... args) {
    // ExprPtr cannot be copied, which rules out an initializer list; the fold moves the arguments
    // in from left to right.
    std::vector<ExprPtr> arguments;
    (arguments.push_back(std::move(args)), ...);
    // With a vector as second argument the plain overload matches as well as this template and is
    // preferred, so this does not call itself.
    return call(std::move(name), std::move(arguments));
}

// Values of the same type that are equal, NaN matching NaN.
inline bool sameValue(const PropertyValue &a, const PropertyValue &b) {
    // Comparing types first keeps integer 1 apart from double 1.0.
    if (a.getType() != b.getType())
        return false;
    // Both are doubles by now, so b can be read as one. A NaN inside a list is left to the list's
    // own equality.
    if (a.getType() == PropertyType::DOUBLE && std::isnan(a.asDouble()))
        return std::isnan(b.asDouble());
    return a == b;
}

inline std::string describe(const PropertyValue &value) {
    return valueToString(value) + " (" + valueTypeName(value.getType()) + ")";
}

// A row, parameters and an optional guard to evaluate expressions against.
// value() turns any value into an expression: scalars and lists as literals,
// maps and temporal values through a generated parameter.
class EvalFixture {
public:
    execution::Record record;
    expressions::ParameterMap parameters;
    QueryGuard *guard = nullptr;

    ExprPtr value(const PropertyValue &v) {
        switch (v.getType()) {
        case PropertyType::NULL_TYPE:
            return nullLit();
        case PropertyType::BOOLEAN:
            return boolLit(v.asBool());
        case PropertyType::INTEGER:
            return intLit(v.asInteger());
        case PropertyType::DOUBLE:
            return dblLit(v.asDouble());
        case PropertyType::STRING:
            return strLit(v.asString());
        case PropertyType::LIST:
            return std::make_unique<expressions::ListLiteralExpression>(v);
        default: {
            // Names follow the map's size: p0 for the first entry, p1 for the second. A test that
            // adds its own parameters must avoid such names: with only p1 present, the next
            // generated name is p1 too and replaces its value.
            const std::string name = "p" + std::to_string(parameters.size());
            parameters[name] = v;
            return std::make_unique<expressions::ParameterExpression>(name);
        }
        }
    }

    // The fixture's state is read at each call, so the record, parameters or guard can change
    // between two evaluations of one expression.
    PropertyValue eval(const ExprPtr &expression) {
        return expressions::evaluateExpression(expression.get(), record, nullptr, &parameters, guard);
    }

    // The message of the runtime_error the evaluation throws, or "<no error>".
    std::string error(const ExprPtr &expression) {
        // Exceptions of other types pass through to the test.
        try {
            eval(expression);
        } catch (const std::runtime_error &e) {
            return e.what();
        }
        return "<no error>";
    }
};

} // namespace graph::query::testing
