/*
 * Compares the type tag of one property's value with the tag fixed at construction and throws on a
 * mismatch. Inserts and updates share the same check, which sees only the resulting map, so an
 * update is also refused for a wrong type that was there before.
 */
#include "storage/constraints/TypeConstraint.hpp"

#include "storage/constraints/PropertyValueTypeName.hpp"

#include <stdexcept>

namespace graph::storage::constraints {

TypeConstraint::TypeConstraint(std::string name, std::string label, std::string property, std::uint8_t requiredType)
    : name_(std::move(name)), label_(std::move(label)), property_(std::move(property)), requiredType_(requiredType) {}

std::string TypeConstraint::getPropertyType() const { return propertyTypeName(requiredType_); }

void TypeConstraint::check(const PropertyMap &properties) const {
    const auto it = properties.find(property_);
    // Absent and null values pass: this rule limits the type of a value, not whether there is one.
    if (it == properties.end() || it->second.isNull())
        return;
    if (static_cast<std::uint8_t>(it->second.getType()) != requiredType_)
        throw std::runtime_error("Constraint violation: '" + name_ + "' - property '" + property_ + "' must be " +
                                 propertyTypeName(requiredType_) + ", got " + propertyValueTypeName(it->second));
}

void TypeConstraint::validateInsert(std::int64_t, const PropertyMap &properties) { check(properties); }

void TypeConstraint::validateUpdate(std::int64_t, const PropertyMap &, const PropertyMap &newProperties) {
    check(newProperties);
}

} // namespace graph::storage::constraints
