#pragma once

#include <optional>
#include <string>

#include "query/expressions/ScalarFunction.hpp"

namespace graph::query::expressions {

class Expression;
class LocalBinding;

// all / any / none / single: bind a variable to each list element and test a
// predicate. Reached only through QuantifierFunctionExpression; calling one
// as an ordinary function fails with an explanation of the syntax.
class PredicateFunction : public ScalarFunction {
public:
    explicit PredicateFunction(const std::string &name) : ScalarFunction(FunctionSignature{name, 1, -1, true}) {}

    // Always throws std::runtime_error (see the class comment).
    PropertyValue execute(const FunctionArguments &arguments, EvaluationContext &context) const override;

    // Evaluates the list in context and returns the BOOLEAN of testList, the
    // variable bound in context while it runs; a non-list raises "<name>()
    // function requires a list as the second argument".
    PropertyValue evaluatePredicate(const std::string &variableName, const Expression *listExpression,
                                    const Expression *predicate, EvaluationContext &context) const;

    virtual std::string getName() const = 0;

    // Binds variable to each element in turn and decides from the verdicts
    // of the predicate.
    virtual bool testList(const PropertyList &list, LocalBinding &variable, const Expression *predicate,
                          EvaluationContext &context) const = 0;

protected:
    // The predicate's verdict on one element: a BOOLEAN as is, numbers
    // non-zero, strings and lists non-empty; null, maps and temporal values
    // give no verdict (-1). Deliberately not toBoolean.
    static int verdictFor(LocalBinding &variable, const PropertyValue &element, const Expression *predicate,
                          EvaluationContext &context);
    // Gives decide each element's verdict in list order until it answers.
    // An element whose predicate raises an evaluation error is passed over,
    // so an element that decides does so whatever fails on the others; when
    // none answers, the first such error is thrown. Nothing: walked through.
    template <typename Decide>
    static std::optional<bool> decideOver(const PropertyList &list, LocalBinding &variable, const Expression *predicate,
                                          EvaluationContext &context, Decide decide);
};

class AllFunction : public PredicateFunction {
public:
    AllFunction() : PredicateFunction("all") {}
    std::string getName() const override { return "all"; }
    bool testList(const PropertyList &list, LocalBinding &variable, const Expression *predicate,
                  EvaluationContext &context) const override;
};

class AnyFunction : public PredicateFunction {
public:
    AnyFunction() : PredicateFunction("any") {}
    std::string getName() const override { return "any"; }
    bool testList(const PropertyList &list, LocalBinding &variable, const Expression *predicate,
                  EvaluationContext &context) const override;
};

class NoneFunction : public PredicateFunction {
public:
    NoneFunction() : PredicateFunction("none") {}
    std::string getName() const override { return "none"; }
    bool testList(const PropertyList &list, LocalBinding &variable, const Expression *predicate,
                  EvaluationContext &context) const override;
};

class SingleFunction : public PredicateFunction {
public:
    SingleFunction() : PredicateFunction("single") {}
    std::string getName() const override { return "single"; }
    bool testList(const PropertyList &list, LocalBinding &variable, const Expression *predicate,
                  EvaluationContext &context) const override;
};

} // namespace graph::query::expressions
