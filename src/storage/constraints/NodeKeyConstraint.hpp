#pragma once

#include "storage/constraints/IConstraint.hpp"
#include "storage/constraints/IConstraintLookup.hpp"

#include <memory>

namespace graph::storage::constraints {

// Every key property is present and not null, and the combination of their
// values is unique among the entities carrying the label. Candidates are the
// intersection of the per-property lookups; an update that keeps every key
// value (same type and value, not merely the same display text) looks nothing up.
class NodeKeyConstraint final : public IConstraint {
public:
    // properties: at least one, in declaration order.
    NodeKeyConstraint(std::string name, std::string label, std::vector<std::string> properties,
                      std::shared_ptr<IConstraintLookup> lookup);

    void validateInsert(std::int64_t entityId, const PropertyMap &properties) override;
    void validateUpdate(std::int64_t entityId, const PropertyMap &oldProperties,
                        const PropertyMap &newProperties) override;

    ConstraintType getType() const override { return ConstraintType::NODE_KEY; }
    std::string getName() const override { return name_; }
    std::string getLabel() const override { return label_; }
    std::vector<std::string> getProperties() const override { return properties_; }
    std::string getPropertyType() const override { return {}; }

    // The refusal for the key values of map; `where` names the other holder,
    // e.g. "(existing entity id: 7)".
    std::string duplicateMessage(const PropertyMap &map, const std::string &where) const;

private:
    void checkNotNull(const PropertyMap &map) const;
    void checkUnique(std::int64_t entityId, const PropertyMap &map) const;
    bool sameKey(const PropertyMap &a, const PropertyMap &b) const;

    const std::string name_;
    const std::string label_;
    const std::vector<std::string> properties_;
    const std::shared_ptr<IConstraintLookup> lookup_;
};

} // namespace graph::storage::constraints
