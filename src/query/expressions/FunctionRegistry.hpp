#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "query/expressions/ScalarFunction.hpp"

namespace graph::query::expressions {

// The process-wide table of built-in scalar functions, keyed by the ASCII
// lower-cased name. Built once, thread-safely, on first use; only read after.
class FunctionRegistry {
public:
    static FunctionRegistry &getInstance();

    // Takes ownership; replaces a function already stored under the same key.
    void registerFunction(std::unique_ptr<ScalarFunction> function);
    // Case-insensitive (ASCII) lookup; null when absent.
    const ScalarFunction *lookup(const std::string &name) const;

    FunctionRegistry(const FunctionRegistry &) = delete;
    FunctionRegistry &operator=(const FunctionRegistry &) = delete;

private:
    FunctionRegistry();
    void registerBuiltins();

    std::unordered_map<std::string, std::unique_ptr<ScalarFunction>> functions_;
};

// Registration of each family, in the registry's order.
void registerStringFunctions(FunctionRegistry &registry);
void registerMathFunctions(FunctionRegistry &registry);
void registerListFunctions(FunctionRegistry &registry);
void registerConversionFunctions(FunctionRegistry &registry);
void registerTemporalFunctions(FunctionRegistry &registry);
void registerMiscFunctions(FunctionRegistry &registry);
void registerPredicateFunctions(FunctionRegistry &registry);
void registerEntityFunctions(FunctionRegistry &registry);

} // namespace graph::query::expressions
