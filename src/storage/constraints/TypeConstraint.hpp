#pragma once

#include "storage/constraints/IConstraint.hpp"

namespace graph::storage::constraints {

// A present, non-null value of the property has exactly the declared type tag
// (an integer is not a FLOAT; nothing is converted).
class TypeConstraint final : public IConstraint {
public:
    TypeConstraint(std::string name, std::string label, std::string property, std::uint8_t requiredType);

    void validateInsert(std::int64_t entityId, const PropertyMap &properties) override;
    void validateUpdate(std::int64_t entityId, const PropertyMap &oldProperties,
                        const PropertyMap &newProperties) override;

    ConstraintType getType() const override { return ConstraintType::PROPERTY_TYPE; }
    std::string getName() const override { return name_; }
    std::string getLabel() const override { return label_; }
    std::vector<std::string> getProperties() const override { return {property_}; }
    std::string getPropertyType() const override;

private:
    void check(const PropertyMap &properties) const;

    const std::string name_;
    const std::string label_;
    const std::string property_;
    const std::uint8_t requiredType_;
};

} // namespace graph::storage::constraints
