/*
 * Both entry points hand the resulting property map to one check, which throws when the property
 * has no value. The identifier and the old map play no part in the decision.
 */
#include "storage/constraints/NotNullConstraint.hpp"

#include <stdexcept>

namespace graph::storage::constraints {

NotNullConstraint::NotNullConstraint(std::string name, std::string label, std::string property)
    : name_(std::move(name)), label_(std::move(label)), property_(std::move(property)) {}

void NotNullConstraint::check(const PropertyMap &properties) const {
    const auto it = properties.find(property_);
    // The end test must come first, because the end iterator cannot be dereferenced.
    if (it == properties.end() || it->second.isNull())
        throw std::runtime_error("Constraint violation: '" + name_ + "' - property '" + property_ +
                                 "' must not be null");
}

void NotNullConstraint::validateInsert(std::int64_t, const PropertyMap &properties) { check(properties); }

void NotNullConstraint::validateUpdate(std::int64_t, const PropertyMap &, const PropertyMap &newProperties) {
    check(newProperties);
}

} // namespace graph::storage::constraints
