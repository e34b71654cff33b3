/*
 * Turns entity additions, updates and deletions into changes on two sub-indexes, one keyed by
 * label or edge type name and one by property value. Single-entity events compare the old state
 * with the new and apply just the difference. Batch additions first group their entities by token
 * and collect property entries, then hand both to a common apply step that takes the gate and the
 * mutex and saves the index state. Creation and dropping take the same two locks in the same
 * order. Entities carry token ids while the label index works on names, so each id is resolved
 * through the data manager first.
 */
#include "query/indexes/EntityTypeIndexManager.hpp"

#include "query/indexes/IndexMetadata.hpp"
#include "query/indexes/IndexWriteScope.hpp"
#include "query/indexes/PropertyValuesDiffer.hpp"
#include "storage/data/DataManager.hpp"

#include <algorithm>
#include <stdexcept>

namespace graph::query::indexes {

EntityTypeIndexManager::EntityTypeIndexManager(const std::shared_ptr<storage::DataManager> &dataManager,
                                               const std::shared_ptr<storage::state::SystemStateManager> &stateManager,
                                               std::int32_t labelIndexType, const std::string &labelPrefix,
                                               std::int32_t propertyIndexType, const std::string &propertyPrefix)
    : labelIndex_(std::make_shared<LabelIndex>(dataManager, stateManager, labelIndexType, labelPrefix)),
      propertyIndex_(std::make_shared<PropertyIndex>(dataManager, stateManager, propertyIndexType, propertyPrefix)),
      dataManager_(dataManager) {}

// Token 0 stands for no label or type and gives an empty name, which the edge and batch paths
// treat as nothing to index.
std::string EntityTypeIndexManager::nameOf(std::int64_t tokenId) const {
    if (tokenId == 0)
        return {};
    // The reference is weak, so it must be locked for each lookup; once the data manager is gone,
    // a nonzero token throws instead of silently leaving the index stale.
    auto data = dataManager_.lock();
    if (!data)
        throw std::runtime_error("Index maintenance after the DataManager was closed");
    return data->getTokenName(tokenId);
}

// Compares the two maps for each indexed key. With age and name indexed, going from age 30, name x
// to age 31, name x removes the entry for 30, inserts one for 31 and leaves name alone. An empty
// old map makes it a pure insertion, an empty new map a pure removal.
void EntityTypeIndexManager::updatePropertyIndex(std::int64_t entityId, const PropertyMap &oldProperties,
                                                 const PropertyMap &newProperties) {
    if (propertyIndex_->isEmpty())
        return;
    const std::vector<std::string> keys = propertyIndex_->getIndexedKeys();
    std::vector<PropertyIndexEntry> entries;
    entries.reserve(keys.size());
    for (const std::string &key : keys) {
        const auto before = oldProperties.find(key);
        const auto after = newProperties.find(key);
        const bool hadOld = before != oldProperties.end();
        const bool hasNew = after != newProperties.end();
        const bool changed = hadOld && hasNew && propertyValuesDiffer(after->second, before->second);
        // Removal needs the old value, since the entry is found by entity, key and value together.
        if (hadOld && (!hasNew || changed))
            propertyIndex_->remove(entityId, key, before->second);
        if (hasNew && (!hadOld || changed))
            entries.push_back({after->second, key, entityId});
    }
    // Insertions wait until the loop has removed all outdated entries, then go in as one batch.
    if (!entries.empty())
        propertyIndex_->insertBatch(entries);
}

void EntityTypeIndexManager::onNodeAdded(const Node &node) {
    if (node.id != 0 && labelIndex_->isEnabled()) {
        for (std::int64_t label : node.getLabels()) {
            if (label != 0)
                labelIndex_->add(node.id, nameOf(label));
        }
    }
    updatePropertyIndex(node.id, {}, node.getProperties());
}

void EntityTypeIndexManager::onNodeDeleted(const Node &node) {
    if (node.id != 0 && labelIndex_->isEnabled()) {
        for (std::int64_t label : node.getLabels()) {
            if (label != 0)
                labelIndex_->remove(node.id, nameOf(label));
        }
    }
    updatePropertyIndex(node.id, node.getProperties(), {});
}

// Labels are compared as sets of token ids: with old labels 1, 2 and new labels 2, 3, the entity
// leaves 1, joins 3, and 2 is not touched.
void EntityTypeIndexManager::onNodeUpdated(const Node &oldNode, const Node &newNode) {
    if (newNode.id != 0 && labelIndex_->isEnabled()) {
        const auto oldLabels = oldNode.getLabels();
        const auto newLabels = newNode.getLabels();
        auto holds = [](const std::vector<std::int64_t> &labels, std::int64_t label) {
            return std::find(labels.begin(), labels.end(), label) != labels.end();
        };
        for (std::int64_t label : oldLabels) {
            if (label != 0 && !holds(newLabels, label))
                labelIndex_->remove(newNode.id, nameOf(label));
        }
        for (std::int64_t label : newLabels) {
            if (label != 0 && !holds(oldLabels, label))
                labelIndex_->add(newNode.id, nameOf(label));
        }
    }
    updatePropertyIndex(newNode.id, oldNode.getProperties(), newNode.getProperties());
}

// An edge has at most one type, so a change is one removal and one addition. An empty previousType
// means there is nothing to take out, as for a new edge; equal names cause no index write. When
// removing is set, previousType is not consulted and the edge's own type is used.
void EntityTypeIndexManager::updateEdgeType(const Edge &edge, const std::string &previousType, bool removing) {
    if (edge.id == 0 || !labelIndex_->isEnabled())
        return;
    const std::string current = nameOf(edge.typeTokenId);
    if (removing) {
        if (!current.empty())
            labelIndex_->remove(edge.id, current);
        return;
    }
    if (!previousType.empty() && previousType != current)
        labelIndex_->remove(edge.id, previousType);
    if (!current.empty() && current != previousType)
        labelIndex_->add(edge.id, current);
}

void EntityTypeIndexManager::onEdgeAdded(const Edge &edge) {
    updateEdgeType(edge, {}, false);
    updatePropertyIndex(edge.id, {}, edge.getProperties());
}

void EntityTypeIndexManager::onEdgeDeleted(const Edge &edge) {
    updateEdgeType(edge, nameOf(edge.typeTokenId), true);
    updatePropertyIndex(edge.id, edge.getProperties(), {});
}

void EntityTypeIndexManager::onEdgeUpdated(const Edge &oldEdge, const Edge &newEdge) {
    updateEdgeType(newEdge, nameOf(oldEdge.typeTokenId), false);
    updatePropertyIndex(newEdge.id, oldEdge.getProperties(), newEdge.getProperties());
}

void EntityTypeIndexManager::onNodesAdded(const std::vector<Node> &nodes) {
    if (nodes.empty())
        return;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> byLabel;
    std::vector<PropertyIndexEntry> entries;
    // Three entries per node is just a starting capacity; the vector grows past it if needed.
    entries.reserve(nodes.size() * 3);
    for (const Node &node : nodes) {
        for (std::int64_t label : node.getLabels()) {
            if (label != 0)
                byLabel[label].push_back(node.id);
        }
        // Properties without an index are dropped here, so the batch carries no entries for them.
        for (const auto &[key, value] : node.getProperties()) {
            if (propertyIndex_->hasKey(key))
                entries.push_back({value, key, node.id});
        }
    }
    applyBatch(byLabel, entries);
}

void EntityTypeIndexManager::onEdgesAdded(const std::vector<Edge> &edges) {
    if (edges.empty())
        return;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> byType;
    std::vector<PropertyIndexEntry> entries;
    entries.reserve(edges.size() * 3);
    for (const Edge &edge : edges) {
        if (edge.typeTokenId != 0)
            byType[edge.typeTokenId].push_back(edge.id);
        for (const auto &[key, value] : edge.getProperties()) {
            if (propertyIndex_->hasKey(key))
                entries.push_back({value, key, edge.id});
        }
    }
    applyBatch(byType, entries);
}

void EntityTypeIndexManager::applyBatch(const std::unordered_map<std::int64_t, std::vector<std::int64_t>> &byToken,
                                        const std::vector<PropertyIndexEntry> &entries) {
    // The gate is entered before the mutex, and both are held until the state is saved; reversing
    // them would break the lock order.
    const auto passage = enterDataGate(dataManager_.lock());
    std::lock_guard lock(mutex_);
    if (!byToken.empty() && labelIndex_->isEnabled()) {
        std::unordered_map<std::string, std::vector<std::int64_t>> byName;
        for (const auto &[token, ids] : byToken) {
            std::string name = nameOf(token);
            // Names are resolved once per token, not once per entity. Ids of tokens that share a
            // name are appended to one list.
            if (name.empty())
                continue;
            auto &list = byName[name];
            list.insert(list.end(), ids.begin(), ids.end());
        }
        if (!byName.empty())
            labelIndex_->addBatch(byName);
    }
    // Checked again under the mutex because the entries were collected before it was taken, and a
    // drop may have run in between.
    if (!entries.empty() && !propertyIndex_->isEmpty())
        propertyIndex_->insertBatch(entries);
    persist();
}

bool EntityTypeIndexManager::createLabelIndex(const std::function<bool()> &populate) {
    const auto passage = enterDataGate(dataManager_.lock());
    std::lock_guard lock(mutex_);
    // Enabled before populate runs, because the event handlers skip a disabled label index.
    labelIndex_->enable();
    return populate();
}

bool EntityTypeIndexManager::createPropertyIndex(const std::string &key, const std::function<bool()> &populate) {
    const auto passage = enterDataGate(dataManager_.lock());
    std::lock_guard lock(mutex_);
    if (propertyIndex_->hasKey(key))
        return false;
    // The key is registered first so that additions arriving from now on pass the hasKey test.
    // Populate then runs with the gate and mutex still held, and its result is returned.
    propertyIndex_->addKey(key);
    return populate();
}

// True means the type was recognised, not that such an index existed. The key is ignored for
// labels.
bool EntityTypeIndexManager::dropIndex(const std::string &type, const std::string &key) {
    const auto passage = enterDataGate(dataManager_.lock());
    std::lock_guard lock(mutex_);
    if (type == "label") {
        labelIndex_->drop();
        return true;
    }
    if (type == "property") {
        propertyIndex_->dropIndex(key);
        return true;
    }
    if (type == "composite") {
        propertyIndex_->dropCompositeIndex(splitFields(key, ','));
        return true;
    }
    return false;
}

void EntityTypeIndexManager::persist() {
    labelIndex_->saveState();
    propertyIndex_->saveState();
}

} // namespace graph::query::indexes
