// ConstraintManager: the validator operations the DataManager calls before a
// node or edge write, and the check of stored data when a constraint is created.
#include "query/QueryExceptions.hpp"
#include "query/expressions/ValueComparison.hpp"
#include "storage/constraints/ConstraintLookup.hpp"
#include "storage/constraints/ConstraintManager.hpp"
#include "storage/constraints/NodeKeyConstraint.hpp"
#include "storage/constraints/UniqueConstraint.hpp"

#include "storage/data/DataManager.hpp"
#include "storage/segments/IDAllocator.hpp"

#include <cmath>
#include <optional>
#include <stdexcept>

namespace graph::storage::constraints {

// Runs the stored entities carrying the label through the constraint's own validateInsert, so
// creating a constraint applies the same rule as a later write. The first violation ends the scan
// by exception, and a normal return means none was found.
void ConstraintManager::validateExistingData(const std::string &entity, const std::string &label,
                                             IConstraint &constraint) const {
    const auto data = this->data();
    const std::uint32_t type = entity == "node" ? kNodeType : kEdgeType;
    // With no identifier handed out for this kind there is nothing to scan, and returning here
    // also keeps getOrCreateTokenId from being called for the label.
    if (data->getIdAllocator(type)->getMaxId() == 0)
        return;
    const std::int64_t token = data->getOrCreateTokenId(label);
    const ConstraintLookup &lookup = entity == "node" ? *nodeLookup_ : *edgeLookup_;
    try {
        // The callback's result carries no verdict: a violation leaves the scan as an exception
        // out of validateInsert.
        lookup.forEachCarrying(token, [&](std::int64_t id, const PropertyMap &properties) {
            constraint.validateInsert(id, properties);
            return true;
        });
    } catch (const query::QueryLimitException &) {
        // A query limit reached during the scan says nothing about the data, so it passes on
        // unchanged. Handlers are tried in order, so this one has to stay ahead of the
        // std::runtime_error one.
        throw;
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(std::string("Cannot create constraint: existing data violates constraint - ") +
                                 e.what());
    }
}

// Checks the node against the constraints of each of its labels in turn, and the first violation
// throws. A node with two constrained labels must satisfy both lists.
void ConstraintManager::validateNodeInsert(const Node &node, const PropertyMap &properties) {
    const Locked locked(*this);
    // Has to run under the lock and before the tables are read, since it may reload them after a
    // rollback.
    followRollback();
    // The addition observer notes it once it has its identifier.
    if (deferring_)
        return;
    // Bounded by the array as well as by labelCount, so a count larger than the array cannot read
    // past its end.
    for (std::size_t slot = 0; slot < node.labelCount && slot < node.labelIds.size(); ++slot) {
        const auto list = nodeConstraints_.find(node.labelIds[slot]);
        if (list == nodeConstraints_.end())
            continue;
        for (const auto &constraint : list->second)
            constraint->validateInsert(node.id, properties);
    }
}

// Hands both property maps to the constraints, which can then tell what changed. Labels come from
// oldNode; added ones go through validateNodeLabels.
void ConstraintManager::validateNodeUpdate(const Node &oldNode, const PropertyMap &oldProperties,
                                           const PropertyMap &newProperties) {
    const Locked locked(*this);
    followRollback();
    if (deferring_) {
        // Unlike an insert, the stored node already has its identifier and can be noted here. The
        // two maps are not kept: finishStatementChecks reads the properties again.
        deferNode(oldNode);
        return;
    }
    for (std::size_t slot = 0; slot < oldNode.labelCount && slot < oldNode.labelIds.size(); ++slot) {
        const auto list = nodeConstraints_.find(oldNode.labelIds[slot]);
        if (list == nodeConstraints_.end())
            continue;
        for (const auto &constraint : list->second)
            constraint->validateUpdate(oldNode.id, oldProperties, newProperties);
    }
}

// An edge has a single type, so one table lookup replaces the loop over labels. While checks are
// deferred, onEdgeAdded notes the edge instead.
void ConstraintManager::validateEdgeInsert(const Edge &edge, const PropertyMap &properties) {
    const Locked locked(*this);
    followRollback();
    if (deferring_)
        return;
    const auto list = edgeConstraints_.find(edge.typeTokenId);
    if (list == edgeConstraints_.end())
        return;
    for (const auto &constraint : list->second)
        constraint->validateInsert(edge.id, properties);
}

void ConstraintManager::validateEdgeUpdate(const Edge &oldEdge, const PropertyMap &oldProperties,
                                           const PropertyMap &newProperties) {
    const Locked locked(*this);
    followRollback();
    if (deferring_) {
        // Several updates of one edge note it several times; distinctIds removes the repeats
        // before the final check.
        deferEdge(oldEdge);
        return;
    }
    const auto list = edgeConstraints_.find(oldEdge.typeTokenId);
    if (list == edgeConstraints_.end())
        return;
    for (const auto &constraint : list->second)
        constraint->validateUpdate(oldEdge.id, oldProperties, newProperties);
}

// A label added to a stored node subjects it to that label's constraints as if
// it were inserted with its current map.
void ConstraintManager::validateNodeLabels(const Node &oldNode, const Node &newNode) {
    const Locked locked(*this);
    followRollback();
    if (deferring_) {
        // Takes newNode, because the added label may be the only constrained one and oldNode does
        // not carry it.
        deferNode(newNode);
        return;
    }
    std::optional<PropertyMap> properties;
    for (std::size_t slot = 0; slot < newNode.labelCount && slot < newNode.labelIds.size(); ++slot) {
        const std::int64_t token = newNode.labelIds[slot];
        // Labels the node already had are not checked again: going from {5} to {5, 9} runs only
        // the list of 9.
        if (token == 0 || oldNode.hasLabel(token))
            continue;
        const auto list = nodeConstraints_.find(token);
        if (list == nodeConstraints_.end())
            continue;
        // Filled at the first added label that has constraints and reused for the others, so other
        // label changes read no properties.
        if (!properties) {
            properties = data()->getNodeProperties(newNode.id);
            // Values held by newNode win over stored ones: stored {a: 1, b: 2} with {b: 3} on the
            // node is checked as {a: 1, b: 3}.
            for (const auto &[key, value] : newNode.getProperties())
                properties->insert_or_assign(key, value);
        }
        for (const auto &constraint : list->second)
            constraint->validateInsert(newNode.id, *properties);
    }
}

void ConstraintManager::validateNodeBatch(const std::vector<Node> &nodes) {
    const Locked locked(*this);
    followRollback();
    if (deferring_ || nodes.size() < 2)
        return;
    // Only these two kinds compare nodes with each other, so the rest need no pass over the batch.
    for (const auto &[token, list] : nodeConstraints_)
        for (const auto &constraint : list)
            if (constraint->getType() == ConstraintType::UNIQUE || constraint->getType() == ConstraintType::NODE_KEY)
                checkBatchUnique(nodes, *constraint, token);
}

// The nodes of one batch are each checked against the stored ones before any is
// written, so two of them holding the same value would both pass; compare them
// with each other here. Values are bucketed by type and display text (numbers
// by value) and then compared as the engine compares them.
void ConstraintManager::checkBatchUnique(const std::vector<Node> &nodes, const IConstraint &constraint,
                                         std::int64_t token) const {
    const std::vector<std::string> keys = constraint.getProperties();
    // Maps a value text to the positions in nodes that hold it, so a node is compared only with
    // its bucket and not with the whole batch.
    std::unordered_map<std::string, std::vector<std::size_t>> buckets;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i].hasLabel(token))
            continue;
        const PropertyMap &properties = nodes[i].getProperties();
        std::string bucket;
        bool complete = true;
        for (const std::string &key : keys) {
            const auto it = properties.find(key);
            // Null and NaN never equal anything, so they cannot collide.
            if (it == properties.end() || it->second.isNull() ||
                (it->second.getType() == PropertyType::DOUBLE && std::isnan(it->second.asDouble()))) {
                complete = false;
                break;
            }
            // Numbers by value: 2 and 2.0 share a bucket.
            const PropertyValue &value = it->second;
            // Appended piece by piece: g++ 12 takes a literal joined in front
            // of a temporary string for an overlapping copy (-Wrestrict).
            if (value.getType() == PropertyType::INTEGER) {
                // Large integers can round to the same double, such as 2^53 and 2^53 + 1. Sharing
                // a bucket is no verdict; valuesEqual decides.
                bucket += 'n';
                bucket += valueToString(PropertyValue(static_cast<double>(value.asInteger())));
            } else if (value.getType() == PropertyType::DOUBLE) {
                bucket += 'n';
                bucket += valueToString(value);
            } else {
                // The type tag keeps the string "2" out of the bucket of the number 2.
                bucket += static_cast<char>(value.getType());
                bucket += valueToString(value);
            }
            // Ends each part, so that the keys ("ab", "c") and ("a", "bc") give different texts.
            bucket += '\x1F';
        }
        if (!complete)
            continue;
        auto &seen = buckets[bucket];
        // For the values 1, 2.0 and 2, the third node finds position 1 in its bucket and is
        // compared with that node alone.
        for (const std::size_t earlier : seen) {
            const PropertyMap &other = nodes[earlier].getProperties();
            bool equal = true;
            // at() finds each key on both sides, because only nodes with a complete set of values
            // reach a bucket.
            for (const std::string &key : keys)
                equal = equal && query::expressions::valuesEqual(other.at(key), properties.at(key));
            if (!equal)
                continue;
            const std::string where = "(same batch)";
            if (const auto *unique = dynamic_cast<const UniqueConstraint *>(&constraint))
                throw std::runtime_error(unique->duplicateMessage(properties.at(keys[0]), where));
            // The reference cast throws std::bad_cast for another class; validateNodeBatch passes
            // only UNIQUE and NODE_KEY constraints.
            const auto &key = dynamic_cast<const NodeKeyConstraint &>(constraint);
            throw std::runtime_error(key.duplicateMessage(properties, where));
        }
        // Added after the comparison, so a node never meets itself.
        seen.push_back(i);
    }
}

} // namespace graph::storage::constraints
