#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "values/PropertyValue.hpp"

namespace graph::query::expressions {

class EvaluationContext;

using FunctionArguments = std::vector<PropertyValue>;

// Name (as registered, with its case) and arity of a built-in function.
struct FunctionSignature {
    std::string name;
    int64_t minArgs = 0;
    int64_t maxArgs = 0; // -1 for variadic functions
    bool variadic = false;
};

// A built-in scalar function. Registered once and then only read, from any
// thread: implementations keep no mutable state.
class ScalarFunction {
public:
    explicit ScalarFunction(FunctionSignature signature) : signature_(std::move(signature)) {}
    virtual ~ScalarFunction() = default;

    // Arguments are already evaluated and their count checked.
    virtual PropertyValue execute(const FunctionArguments &arguments, EvaluationContext &context) const = 0;

    const FunctionSignature &getSignature() const { return signature_; }

private:
    FunctionSignature signature_;
};

// A function computed from its argument values alone.
class LambdaScalarFunction : public ScalarFunction {
public:
    using Callback = std::function<PropertyValue(const FunctionArguments &)>;

    LambdaScalarFunction(FunctionSignature signature, Callback callback)
        : ScalarFunction(std::move(signature)), callback_(std::move(callback)) {}

    PropertyValue execute(const FunctionArguments &arguments, EvaluationContext &) const override {
        return callback_(arguments);
    }

private:
    Callback callback_;
};

// A function whose single argument names a row variable (id(n), labels(n));
// the caller passes the variable's name as a STRING, unevaluated.
class EntityIntrospectionFunction : public ScalarFunction {
public:
    using ScalarFunction::ScalarFunction;
};

class LambdaEntityIntrospectionFunction : public EntityIntrospectionFunction {
public:
    using Callback = std::function<PropertyValue(const FunctionArguments &, EvaluationContext &)>;

    LambdaEntityIntrospectionFunction(FunctionSignature signature, Callback callback)
        : EntityIntrospectionFunction(std::move(signature)), callback_(std::move(callback)) {}

    PropertyValue execute(const FunctionArguments &arguments, EvaluationContext &context) const override {
        return callback_(arguments, context);
    }

private:
    Callback callback_;
};

// A function of one argument that only reads it (size, head, last): the
// evaluator hands it a list or text that a parameter or variable holds in
// place, so a large one is not copied for every call.
class ReadingFunction : public ScalarFunction {
public:
    using Reader = PropertyValue (*)(const PropertyValue &argument);

    ReadingFunction(std::string name, Reader reader)
        : ScalarFunction(FunctionSignature{std::move(name), 1, 1, false}), reader_(reader) {}

    PropertyValue read(const PropertyValue &argument) const { return reader_(argument); }
    PropertyValue execute(const FunctionArguments &arguments, EvaluationContext &) const override {
        return reader_(arguments[0]);
    }

private:
    Reader reader_;
};

inline std::unique_ptr<ScalarFunction> makeLambdaFunction(std::string name, int64_t minArgs, int64_t maxArgs,
                                                          LambdaScalarFunction::Callback callback,
                                                          bool variadic = false) {
    return std::make_unique<LambdaScalarFunction>(FunctionSignature{std::move(name), minArgs, maxArgs, variadic},
                                                  std::move(callback));
}

} // namespace graph::query::expressions
