// timestamp() and randomUUID().
#include <random>

#include "query/expressions/FunctionRegistry.hpp"

namespace graph::query::expressions {

namespace {

// The text starts as 36 dashes, so skipping positions 8, 13, 18 and 23 leaves the separators in
// place and the other 32 positions get hex digits.
PropertyValue randomUuid() {
    static constexpr char HEX[] = "0123456789abcdef";
    // One generator per thread, seeded on that thread's first call, so concurrent calls share no
    // state and need no lock.
    thread_local std::mt19937 generator(std::random_device{}());
    std::string text(36, '-');
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            continue;
        if (i == 14)
            text[i] = '4';
        else if (i == 19)
            text[i] = HEX[8 + (generator() >> 30)];
        else
            text[i] = HEX[generator() >> 28];
    }
    return text;
}

} // namespace

void registerMiscFunctions(FunctionRegistry &registry) {
    registry.registerFunction(makeLambdaFunction(
        "timestamp", 0, 0, [](const FunctionArguments &) { return PropertyValue(DateTime::now().millis); }));
    registry.registerFunction(
        makeLambdaFunction("randomUUID", 0, 0, [](const FunctionArguments &) { return randomUuid(); }));
}

} // namespace graph::query::expressions
