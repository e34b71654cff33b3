/*
 * Opens and closes a local variable in the context's variable map.
 */
#include "query/expressions/LocalBinding.hpp"

#include <utility>

namespace graph::query::expressions {

LocalBinding::LocalBinding(EvaluationContext &context, const std::string &name) : context_(context), name_(name) {
    const auto [entry, added] = context.variables_.try_emplace(name);
    slot_ = &entry->second;
    // try_emplace leaves an existing entry untouched, so its value is saved here and replaced by
    // null.
    if (!added)
        hidden_ = std::exchange(*slot_, PropertyValue());
}

LocalBinding::~LocalBinding() {
    if (hidden_)
        *slot_ = std::move(*hidden_);
    else
        context_.variables_.erase(name_);
}

} // namespace graph::query::expressions
