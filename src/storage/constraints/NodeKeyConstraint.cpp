/*
 * Refuses a write whose key has a null part or is already held by another entity. Both entry
 * points run the null check first and the uniqueness check second; an update reaches the second
 * one only when sameKey reports a difference. The uniqueness check asks the lookup about one
 * property at a time and narrows the ids as it goes.
 */
#include "storage/constraints/NodeKeyConstraint.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace graph::storage::constraints {

NodeKeyConstraint::NodeKeyConstraint(std::string name, std::string label, std::vector<std::string> properties,
                                     std::shared_ptr<IConstraintLookup> lookup)
    : name_(std::move(name)), label_(std::move(label)), properties_(std::move(properties)), lookup_(std::move(lookup)) {
}

// A property absent from the map is shown as an empty pair of quotes. For properties a and b
// holding 1 and x, the key part reads (a, b) = ('1', 'x').
std::string NodeKeyConstraint::duplicateMessage(const PropertyMap &map, const std::string &where) const {
    std::string names;
    std::string values;
    for (const std::string &property : properties_) {
        if (!names.empty()) {
            names += ", ";
            values += ", ";
        }
        names += property;
        const auto it = map.find(property);
        values += '\'';
        if (it != map.end())
            values += valueToString(it->second);
        values += '\'';
    }
    return "Constraint violation: '" + name_ + "' - duplicate NODE KEY (" + names + ") = (" + values + ") " + where;
}

// Values are compared by type and value: the integer 1 and the string "1" share
// a display text but are different keys, so a change between them must be checked.
bool NodeKeyConstraint::sameKey(const PropertyMap &a, const PropertyMap &b) const {
    for (const std::string &property : properties_) {
        const auto left = a.find(property);
        const auto right = b.find(property);
        // Absent on both sides counts as equal, while present on one side only is a change.
        if ((left == a.end()) != (right == b.end()))
            return false;
        if (left != a.end() && !(left->second == right->second))
            return false;
    }
    return true;
}

void NodeKeyConstraint::checkNotNull(const PropertyMap &map) const {
    for (const std::string &property : properties_) {
        const auto it = map.find(property);
        if (it == map.end() || it->second.isNull())
            throw std::runtime_error("Constraint violation: '" + name_ + "' - NODE KEY property '" + property +
                                     "' must not be null");
    }
}

// If the first property's value is held by ids 3, 7 and 9 and the second's by 7 and 8, only 7
// holds the whole key. The write is then refused unless entityId is 7 itself.
void NodeKeyConstraint::checkUnique(std::int64_t entityId, const PropertyMap &map) const {
    std::vector<std::int64_t> candidates;
    for (std::size_t i = 0; i < properties_.size(); ++i) {
        const auto it = map.find(properties_[i]);
        if (it == map.end())
            return;
        std::vector<std::int64_t> ids = lookup_->findIds(label_, properties_[i], it->second);
        // std::set_intersection needs both ranges sorted; its output stays sorted, so the result
        // can feed the next round.
        std::sort(ids.begin(), ids.end());
        if (i == 0) {
            candidates = std::move(ids);
        } else {
            std::vector<std::int64_t> both;
            std::set_intersection(candidates.begin(), candidates.end(), ids.begin(), ids.end(),
                                  std::back_inserter(both));
            candidates = std::move(both);
        }
        // Nobody holds all the values so far, and further properties could only narrow the set, so
        // the remaining lookups are skipped.
        if (candidates.empty())
            return;
    }
    for (const std::int64_t id : candidates)
        if (id != entityId)
            throw std::runtime_error(duplicateMessage(map, "(existing entity id: " + std::to_string(id) + ")"));
}

void NodeKeyConstraint::validateInsert(std::int64_t entityId, const PropertyMap &properties) {
    checkNotNull(properties);
    checkUnique(entityId, properties);
}

void NodeKeyConstraint::validateUpdate(std::int64_t entityId, const PropertyMap &oldProperties,
                                       const PropertyMap &newProperties) {
    // Runs even when the key is unchanged, so an entity that already lacks a key property is
    // refused on any property change.
    checkNotNull(newProperties);
    if (!sameKey(oldProperties, newProperties))
        checkUnique(entityId, newProperties);
}

} // namespace graph::storage::constraints
