#pragma once

#include "storage/constraints/ConstraintType.hpp"
#include "values/PropertyValue.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace graph::storage::constraints {

// One schema rule over the property map of an entity that is about to be
// inserted or whose properties are about to change; refuses by throwing
// std::runtime_error with a "Constraint violation: ..." message. Immutable
// after construction; owned by the ConstraintManager, which files it under a
// node label or an edge type and calls it with its own mutex held. Holds no lock.
class IConstraint {
public:
    virtual ~IConstraint() = default;

    // entityId is the identifier the entity carries (0 for one that is yet to
    // receive an identifier); stored entities with that id are not duplicates.
    virtual void validateInsert(std::int64_t entityId, const PropertyMap &properties) = 0;
    // Both maps are complete: before and after the change.
    virtual void validateUpdate(std::int64_t entityId, const PropertyMap &oldProperties,
                                const PropertyMap &newProperties) = 0;

    virtual ConstraintType getType() const = 0;
    virtual std::string getName() const = 0;
    virtual std::string getLabel() const = 0;
    virtual std::vector<std::string> getProperties() const = 0;
    // The declared type's name for a property type constraint, else "".
    virtual std::string getPropertyType() const = 0;
};

} // namespace graph::storage::constraints
