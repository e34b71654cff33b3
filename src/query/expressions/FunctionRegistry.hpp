#pragma once

#include <cstddef>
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

// The checks the planner puts on a name a pattern needs bound to a node or a
// relationship that no hop reads: true for the entity, false for null, an
// error for a plain value. Internal names, as the generated ones are.
inline constexpr const char *kBoundNodeCheck = "__node";
inline constexpr const char *kBoundRelationshipCheck = "__relationship";

// The messages of a call's refusals; written is the name as the call spells it.
// "" when count fits the signature, else "Invalid argument count for function ...".
std::string argumentCountError(const std::string &written, const FunctionSignature &signature, std::size_t count);
// The entity functions' refusal of an argument that is no node or relationship.
std::string entityArgumentError(const std::string &written);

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
