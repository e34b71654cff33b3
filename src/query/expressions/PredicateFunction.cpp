/*
 * Evaluates all, any, none and single by testing list elements against a predicate.
 * evaluatePredicate evaluates the list, binds the variable and calls the concrete function's
 * testList. Each testList gives decideOver a rule for when a verdict settles the answer, and
 * supplies the answer itself for a list that runs out unsettled. verdictFor turns one predicate
 * result into 1, 0 or NO_VERDICT. The ordinary execute entry just throws, since these functions
 * need a predicate that is evaluated anew for each element.
 */
#include "query/expressions/PredicateFunction.hpp"

#include <exception>
#include <stdexcept>

#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/FunctionRegistry.hpp"
#include "query/expressions/LocalBinding.hpp"

namespace graph::query::expressions {

namespace {

// Kept apart from 0 and 1 for a result, such as null or a map, that is neither true nor false.
constexpr int NO_VERDICT = -1;

} // namespace

PropertyValue PredicateFunction::execute(const FunctionArguments &, EvaluationContext &) const {
    const std::string name = getName();
    throw std::runtime_error(name + "() function has special Cypher syntax that requires " +
                             "custom argument parsing. The syntax is:\n" + "  " + name +
                             "(variable IN list WHERE condition)\n" +
                             "This function cannot be called through the standard function interface. " +
                             "Please use it in a WHERE clause with the proper syntax.");
}

PropertyValue PredicateFunction::evaluatePredicate(const std::string &variableName, const Expression *listExpression,
                                                   const Expression *predicate, EvaluationContext &context) const {
    ExpressionEvaluator evaluator(context);
    // Evaluated before the variable is bound, so the list expression does not see it. Any value
    // but a list, null included, is an error.
    const PropertyValue list = evaluator.evaluate(listExpression);
    if (list.getType() != PropertyType::LIST)
        throw ExpressionEvaluationException(getName() + "() function requires a list as the second argument");
    LocalBinding variable(context, variableName);
    return testList(list.asList(), variable, predicate, context);
}

int PredicateFunction::verdictFor(LocalBinding &variable, const PropertyValue &element, const Expression *predicate,
                                  EvaluationContext &context) {
    context.checkLimits();
    // One binding serves the whole list; each element overwrites the one before.
    variable.value() = element;
    PropertyValue value = ExpressionEvaluator(context).condition(predicate);
    switch (value.getType()) {
    case PropertyType::BOOLEAN:
        return value.asBool() ? 1 : 0;
    case PropertyType::INTEGER:
        return value.asInteger() != 0 ? 1 : 0;
    case PropertyType::DOUBLE:
        return value.asDouble() != 0.0 ? 1 : 0;
    // Only emptiness counts, so even the text false gives 1.
    case PropertyType::STRING:
        return value.asString().empty() ? 0 : 1;
    case PropertyType::LIST:
        return value.asList().empty() ? 0 : 1;
    default:
        return NO_VERDICT;
    }
}

template <typename Decide>
std::optional<bool> PredicateFunction::decideOver(const PropertyList &list, LocalBinding &variable,
                                                  const Expression *predicate, EvaluationContext &context,
                                                  Decide decide) {
    // An evaluation error waits, because a later element may still settle the answer: any over one
    // failing and one true element is true. The first error is rethrown only if nothing does;
    // exceptions of unrelated types leave at once.
    std::exception_ptr failed;
    for (const PropertyValue &element : list) {
        int verdict = NO_VERDICT;
        try {
            verdict = verdictFor(variable, element, predicate, context);
        } catch (const ExpressionEvaluationException &) {
            if (!failed)
                failed = std::current_exception();
            continue;
        }
        if (std::optional<bool> answer = decide(verdict))
            return answer;
    }
    if (failed)
        std::rethrow_exception(failed);
    return std::nullopt;
}

bool AllFunction::testList(const PropertyList &list, LocalBinding &variable, const Expression *predicate,
                           EvaluationContext &context) const {
    // NO_VERDICT also makes the answer false; an empty list gives true.
    return decideOver(list, variable, predicate, context,
                      [](int verdict) { return verdict != 1 ? std::optional<bool>(false) : std::nullopt; })
        .value_or(true);
}

bool AnyFunction::testList(const PropertyList &list, LocalBinding &variable, const Expression *predicate,
                           EvaluationContext &context) const {
    // Only a true verdict ends the search, so an empty list gives false.
    return decideOver(list, variable, predicate, context,
                      [](int verdict) { return verdict == 1 ? std::optional<bool>(true) : std::nullopt; })
        .value_or(false);
}

bool NoneFunction::testList(const PropertyList &list, LocalBinding &variable, const Expression *predicate,
                            EvaluationContext &context) const {
    // NO_VERDICT does not count as a match, so a list with just such elements gives true.
    return decideOver(list, variable, predicate, context,
                      [](int verdict) { return verdict == 1 ? std::optional<bool>(false) : std::nullopt; })
        .value_or(true);
}

bool SingleFunction::testList(const PropertyList &list, LocalBinding &variable, const Expression *predicate,
                              EvaluationContext &context) const {
    int matches = 0;
    const std::optional<bool> answer = decideOver(list, variable, predicate, context, [&matches](int verdict) {
        // The count grows only on a true verdict. With x > 1 over 1, 2, 3, 4 it reaches 1 at
        // element 2 and 2 at element 3, which gives false without testing 4.
        return verdict == 1 && ++matches == 2 ? std::optional<bool>(false) : std::nullopt;
    });
    return answer.value_or(matches == 1);
}

// Each function is handed over as a unique_ptr, so ownership passes to the registry.
void registerPredicateFunctions(FunctionRegistry &registry) {
    registry.registerFunction(std::make_unique<AllFunction>());
    registry.registerFunction(std::make_unique<AnyFunction>());
    registry.registerFunction(std::make_unique<NoneFunction>());
    registry.registerFunction(std::make_unique<SingleFunction>());
}

} // namespace graph::query::expressions
