#pragma once

#include <optional>
#include <string>

#include "query/expressions/EvaluationContext.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::expressions {

// One local variable of a comprehension, quantifier or reduce, bound in a
// context for the length of its scope. Opening it hides what the name held
// there (a row's binding or an enclosing local) and leaves it null; closing
// it gives that back. Bindings close in the reverse order of opening.
class LocalBinding {
public:
    // name is the expression's own and outlives the binding.
    LocalBinding(EvaluationContext &context, const std::string &name);
    ~LocalBinding();
    LocalBinding(const LocalBinding &) = delete;
    LocalBinding &operator=(const LocalBinding &) = delete;

    // The local's value, changed in place (the context's map keeps its
    // entries where they are while other names come and go).
    PropertyValue &value() { return *slot_; }

private:
    EvaluationContext &context_;
    const std::string &name_;
    PropertyValue *slot_;
    // What an enclosing local of the same name held; none when the name was
    // not a local.
    std::optional<PropertyValue> hidden_;
};

} // namespace graph::query::expressions
