#pragma once

#include <stdexcept>
#include <string>

#include "values/PropertyType.hpp"

namespace graph::query::expressions {

// Base of every evaluation failure; the message is what the user sees.
class ExpressionEvaluationException : public std::runtime_error {
public:
    explicit ExpressionEvaluationException(const std::string &message) : std::runtime_error(message) {}
};

// A value could not be converted; carries the wanted and the found type tag
// (UNKNOWN for temporal values).
class TypeMismatchException : public ExpressionEvaluationException {
public:
    TypeMismatchException(const std::string &message, PropertyType expected, PropertyType actual)
        : ExpressionEvaluationException(message), expected_(expected), actual_(actual) {}

    PropertyType getExpectedType() const { return expected_; }
    PropertyType getActualType() const { return actual_; }

private:
    PropertyType expected_;
    PropertyType actual_;
};

class DivisionByZeroException : public ExpressionEvaluationException {
public:
    DivisionByZeroException() : ExpressionEvaluationException("Division by zero") {}
};

class UndefinedVariableException : public ExpressionEvaluationException {
public:
    explicit UndefinedVariableException(const std::string &variableName)
        : ExpressionEvaluationException("Undefined variable: " + variableName), variableName_(variableName) {}

    const std::string &getVariableName() const { return variableName_; }

private:
    std::string variableName_;
};

} // namespace graph::query::expressions
