/*
 * Declares the constraint that refuses an entity without a value for one given property. It needs
 * no lookup, since the answer depends on the given map alone, and its const fields cannot change
 * between calls.
 */
#pragma once

#include "storage/constraints/IConstraint.hpp"

namespace graph::storage::constraints {

// The property is present and not null, on insert and after every property change.
class NotNullConstraint final : public IConstraint {
public:
    NotNullConstraint(std::string name, std::string label, std::string property);

    void validateInsert(std::int64_t entityId, const PropertyMap &properties) override;
    void validateUpdate(std::int64_t entityId, const PropertyMap &oldProperties,
                        const PropertyMap &newProperties) override;

    ConstraintType getType() const override { return ConstraintType::NOT_NULL; }
    std::string getName() const override { return name_; }
    std::string getLabel() const override { return label_; }
    // A one-element list, the same shape that multi-property constraints return.
    std::vector<std::string> getProperties() const override { return {property_}; }
    std::string getPropertyType() const override { return {}; }

private:
    // Returns normally when the rule holds and throws std::runtime_error otherwise.
    void check(const PropertyMap &properties) const;

    const std::string name_;
    const std::string label_;
    const std::string property_;
};

} // namespace graph::storage::constraints
