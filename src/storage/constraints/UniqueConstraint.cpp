/*
 * Refuses a write that would give one property a value another entity with the label already
 * holds. Both entry points first sort out the cases that need no lookup, then pass the new value
 * to checkDuplicate, which throws for the first foreign id found.
 */
#include "storage/constraints/UniqueConstraint.hpp"

#include <stdexcept>

namespace graph::storage::constraints {

UniqueConstraint::UniqueConstraint(std::string name, std::string label, std::string property,
                                   std::shared_ptr<IConstraintLookup> lookup)
    : name_(std::move(name)), label_(std::move(label)), property_(std::move(property)), lookup_(std::move(lookup)) {}

std::string UniqueConstraint::duplicateMessage(const PropertyValue &value, const std::string &where) const {
    return "Constraint violation: '" + name_ + "' - duplicate value '" + valueToString(value) + "' for property '" +
           property_ + "' " + where;
}

void UniqueConstraint::checkDuplicate(std::int64_t entityId, const PropertyValue &value) const {
    // The entity's own stored record may be among the ids: for entity 7, a result of 7 alone
    // passes, while 5 and 7 is refused naming 5.
    for (const std::int64_t id : lookup_->findIds(label_, property_, value))
        if (id != entityId)
            throw std::runtime_error(duplicateMessage(value, "(existing entity id: " + std::to_string(id) + ")"));
}

void UniqueConstraint::validateInsert(std::int64_t entityId, const PropertyMap &properties) {
    const auto it = properties.find(property_);
    // Without this exit, entities lacking a value would be compared with each other.
    if (it == properties.end() || it->second.isNull())
        return;
    checkDuplicate(entityId, it->second);
}

void UniqueConstraint::validateUpdate(std::int64_t entityId, const PropertyMap &oldProperties,
                                      const PropertyMap &newProperties) {
    const auto it = newProperties.find(property_);
    if (it == newProperties.end() || it->second.isNull())
        return;
    const auto old = oldProperties.find(property_);
    // A value that was absent or null before does not match here and goes on to the lookup.
    if (old != oldProperties.end() && old->second == it->second)
        return;
    checkDuplicate(entityId, it->second);
}

} // namespace graph::storage::constraints
