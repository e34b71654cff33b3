/*
 * Fills the table of scalar functions once, on first use, and answers lookups by lower-cased name.
 * It also builds the messages for calls that are refused.
 */
#include "query/expressions/FunctionRegistry.hpp"

namespace graph::query::expressions {

namespace {

// Independent of the locale; bytes outside A to Z, such as those of UTF-8 letters, stay as they
// are.
std::string asciiLower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

FunctionRegistry &FunctionRegistry::getInstance() {
    // Function-local static: built once even when threads race to it.
    static FunctionRegistry instance;
    return instance;
}

FunctionRegistry::FunctionRegistry() { registerBuiltins(); }

// Runs inside the constructor, so the family functions must use the registry they are given:
// calling getInstance() here would re-enter the static's initialization, which is undefined. On a
// shared name the later family wins.
void FunctionRegistry::registerBuiltins() {
    registerStringFunctions(*this);
    registerMathFunctions(*this);
    registerListFunctions(*this);
    registerConversionFunctions(*this);
    registerTemporalFunctions(*this);
    registerMiscFunctions(*this);
    registerPredicateFunctions(*this);
    registerEntityFunctions(*this);
}

void FunctionRegistry::registerFunction(std::unique_ptr<ScalarFunction> function) {
    // The key is taken before the move below empties function.
    std::string key = asciiLower(function->getSignature().name);
    functions_.insert_or_assign(std::move(key), std::move(function));
}

// The registry keeps ownership; the pointer is good until its entry is replaced.
const ScalarFunction *FunctionRegistry::lookup(const std::string &name) const {
    const auto found = functions_.find(asciiLower(name));
    return found == functions_.end() ? nullptr : found->second.get();
}

std::string argumentCountError(const std::string &written, const FunctionSignature &signature, std::size_t count) {
    const auto n = static_cast<int64_t>(count);
    // With bounds 1 and 2, three arguments give "expected 1-2, got 3"; a variadic minimum of 1
    // with none gives "expected 1+, got 0".
    if (signature.variadic ? n >= signature.minArgs : n >= signature.minArgs && n <= signature.maxArgs)
        return {};
    std::string range = std::to_string(signature.minArgs);
    range += signature.variadic ? "+" : "-";
    if (!signature.variadic)
        range += std::to_string(signature.maxArgs);
    return "Invalid argument count for function '" + written + "': expected " + range + ", got " + std::to_string(n);
}

std::string entityArgumentError(const std::string &written) {
    return written + "() requires a variable reference argument (e.g., " + written + "(n))";
}

} // namespace graph::query::expressions
