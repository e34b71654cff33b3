#pragma once

#include "storage/constraints/IConstraint.hpp"
#include "storage/constraints/IConstraintLookup.hpp"

#include <memory>

namespace graph::storage::constraints {

// Non-null values of the property are unique among the entities carrying the
// label. Duplicates are found through the lookup; an update that keeps the
// value looks nothing up.
class UniqueConstraint final : public IConstraint {
public:
    UniqueConstraint(std::string name, std::string label, std::string property,
                     std::shared_ptr<IConstraintLookup> lookup);

    void validateInsert(std::int64_t entityId, const PropertyMap &properties) override;
    void validateUpdate(std::int64_t entityId, const PropertyMap &oldProperties,
                        const PropertyMap &newProperties) override;

    ConstraintType getType() const override { return ConstraintType::UNIQUE; }
    std::string getName() const override { return name_; }
    std::string getLabel() const override { return label_; }
    std::vector<std::string> getProperties() const override { return {property_}; }
    std::string getPropertyType() const override { return {}; }

    // The refusal for value; `where` names the other holder, e.g.
    // "(existing entity id: 7)".
    std::string duplicateMessage(const PropertyValue &value, const std::string &where) const;

private:
    void checkDuplicate(std::int64_t entityId, const PropertyValue &value) const;

    const std::string name_;
    const std::string label_;
    const std::string property_;
    const std::shared_ptr<IConstraintLookup> lookup_;
};

} // namespace graph::storage::constraints
