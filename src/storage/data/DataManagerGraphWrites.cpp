// DataManager: node and edge writes. Each runs the read-only refusal, the
// validators (additions and property changes), the manager's change, the undo and
// log record of the active write transaction, then the observers' notification;
// the automatic flush waits until the whole operation is done.
#include "query/QueryGuard.hpp"
#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/EdgeManager.hpp"
#include "storage/data/NodeManager.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/data/PropertyManager.hpp"
#include "storage/data/TokenRegistry.hpp"
#include "storage/data/WriteOperationScope.hpp"

#include <stdexcept>
#include <type_traits>
#include <utility>

namespace graph::storage {

namespace {

// Suppresses the inner update's notification of a property operation, which
// reports itself as one update; restores the flag on every exit.
class SuppressUpdates {
public:
    explicit SuppressUpdates(EntityEventDispatcher &dispatcher)
        : dispatcher_(dispatcher), previous_(dispatcher.suppressUpdateEvents()) {
        dispatcher_.setSuppressUpdateEvents(true);
    }
    ~SuppressUpdates() { dispatcher_.setSuppressUpdateEvents(previous_); }
    SuppressUpdates(const SuppressUpdates &) = delete;
    SuppressUpdates &operator=(const SuppressUpdates &) = delete;

private:
    EntityEventDispatcher &dispatcher_;
    bool previous_;
};

// The entity's map with entries assigned over it. One whose stored form would
// be far past the blob chain's limit is refused before the validators and the
// copies a store makes; entries past it alone, before this copy too.
PropertyMap mergedForStore(const PropertyMap &current, const PropertyMap &entries) {
    PropertyManager::refuseOversizedMap(entries);
    PropertyMap merged = current;
    for (const auto &[key, value] : entries) {
        query::QueryGuard::tickCurrent();
        merged.insert_or_assign(key, value);
    }
    if (!current.empty())
        PropertyManager::refuseOversizedMap(merged);
    return merged;
}

PropertyMap without(PropertyMap map, const std::string &key) {
    map.erase(key);
    return map;
}

} // namespace

void DataManager::refuseReadOnly() {
    if (inReadOnlyTransaction())
        throw std::runtime_error("Cannot perform write operation in read-only transaction");
}

// Observers (the indexes) must forget every entry of a deleted entity, so they
// are told its whole stored map, not the caller's copy: a record as read
// carries none, and the edges a node's delete takes along are never read by the
// caller at all. Read before the delete releases the property storage.
template <typename T>
PropertyMap DataManager::propertiesForObservers(const T &entity) {
    if (!dispatcher_.hasObservers())
        return {};
    return propertyManager_->propertiesOf(entity);
}

void DataManager::addNode(Node &node) {
    const PassGate::Operation passage(passGate_);
    refuseReadOnly();
    requireInitialized();
    const WriteOperationScope operation(*this);
    PropertyManager::refuseOversizedMap(std::as_const(node).getProperties());
    for (const auto &validator : dispatcher_.validators())
        validator->validateNodeInsert(node, std::as_const(node).getProperties());
    nodeManager_->add(node);
    transactionContext_.logAddNode(node);
    dispatcher_.notifyNodeAdded(node);
}

void DataManager::addNodes(std::vector<Node> &nodes) {
    const PassGate::Operation passage(passGate_);
    refuseReadOnly();
    requireInitialized();
    const WriteOperationScope operation(*this);
    if (nodes.empty())
        return;
    // Every node is checked before any is added.
    for (const Node &node : nodes) {
        PropertyManager::refuseOversizedMap(node.getProperties());
        for (const auto &validator : dispatcher_.validators())
            validator->validateNodeInsert(node, node.getProperties());
    }
    for (const auto &validator : dispatcher_.validators())
        validator->validateNodeBatch(nodes);
    nodeManager_->assignIds(nodes);

    // Properties are stored first, so each node's pending image is written once,
    // already pointing at its properties and without an in-memory map (a bulk
    // load would otherwise hold every map twice). Observers are told the maps.
    const bool observed = dispatcher_.hasObservers();
    std::vector<PropertyMap> shown;
    if (observed)
        shown.reserve(nodes.size());
    std::size_t stored = 0;
    try {
        for (; stored < nodes.size(); ++stored) {
            Node &node = nodes[stored];
            const PropertyMap &properties = std::as_const(node).getProperties();
            if (observed)
                shown.push_back(properties);
            if (!properties.empty())
                propertyManager_->storeNodeProperties(node);
        }
    } catch (...) {
        // No node was recorded yet: the storage made for the earlier ones goes
        // too, and their maps go back to the caller.
        for (std::size_t i = 0; i < stored; ++i) {
            Node &node = nodes[i];
            if (node.propertyEntityId == 0)
                continue;
            node.setProperties(observed ? std::move(shown[i]) : propertyManager_->propertiesOf(node));
            propertyManager_->deletePropertyStorage(node.propertyEntityId, node.propertyStorageType);
            node.setPropertyStorage(0, kNoPropertyStorage);
        }
        throw;
    }
    persistence_->upsertDirtyBatch(nodes, EntityChangeType::ADDED);
    for (const Node &node : nodes)
        transactionContext_.logAddNode(node);
    if (!observed)
        return;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        nodes[i].setProperties(std::move(shown[i]));
    dispatcher_.notifyNodesAdded(nodes);
    // As without observers, the caller's nodes end without their maps: the maps
    // live in the property storage now.
    for (Node &node : nodes)
        node.setProperties({});
}

void DataManager::updateNode(Node &node) {
    const PassGate::Operation passage(passGate_);
    refuseReadOnly();
    requireInitialized();
    const WriteOperationScope operation(*this);
    const Node old = nodeManager_->get(node.id);
    // A label the node did not carry brings that label's constraints.
    if (old.labelCount != node.labelCount || old.labelIds != node.labelIds)
        for (const auto &validator : dispatcher_.validators())
            validator->validateNodeLabels(old, node);
    transactionContext_.logUpdateNode(node, old);
    nodeManager_->update(node);
    dispatcher_.notifyNodeUpdated(old, node);
}

void DataManager::relinkNode(Node &node) {
    const PassGate::Operation passage(passGate_);
    refuseReadOnly();
    requireInitialized();
    const WriteOperationScope operation(*this);
    const Node old = nodeManager_->get(node.id);
    transactionContext_.logUpdateNode(node, old);
    nodeManager_->update(node);
    dispatcher_.notifyNodeUpdated(old, node);
}

void DataManager::deleteNode(Node &node) {
    const PassGate::Operation passage(passGate_);
    refuseReadOnly();
    requireInitialized();
    const WriteOperationScope operation(*this);
    // The stored state decides, not the caller's copy: a node already deleted
    // (or never stored) is left alone, and its edges are taken from the lists
    // as they are now.
    Node current = nodeManager_->get(node.id);
    if (current.id == 0 || !current.active)
        return;
    PropertyMap properties = propertiesForObservers(current);
    transactionContext_.logDeleteNode(current.id, [this](std::int64_t id) { return nodeManager_->get(id); });
    nodeManager_->remove(current);
    node = current;
    node.setProperties(std::move(properties));
    dispatcher_.notifyNodeDeleted(node);
}

void DataManager::addEdge(Edge &edge) {
    const PassGate::Operation passage(passGate_);
    refuseReadOnly();
    requireInitialized();
    const WriteOperationScope operation(*this);
    PropertyManager::refuseOversizedMap(std::as_const(edge).getProperties());
    for (const auto &validator : dispatcher_.validators())
        validator->validateEdgeInsert(edge, std::as_const(edge).getProperties());
    if (edge.id == 0)
        edge.id = edgeManager_->allocateId();
    transactionContext_.setEdgeBeingAdded(edge.id);
    try {
        edgeManager_->add(edge);
    } catch (...) {
        transactionContext_.setEdgeBeingAdded(0);
        throw;
    }
    transactionContext_.setEdgeBeingAdded(0);
    transactionContext_.logAddEdge(edge);
    dispatcher_.notifyEdgeAdded(edge);
}

void DataManager::updateEdge(Edge &edge) {
    const PassGate::Operation passage(passGate_);
    refuseReadOnly();
    requireInitialized();
    const WriteOperationScope operation(*this);
    const Edge old = edgeManager_->get(edge.id);
    transactionContext_.logUpdateEdge(edge, old);
    edgeManager_->update(edge);
    dispatcher_.notifyEdgeUpdated(old, edge);
}

// An edge update has no label checks to skip: a relink is the plain update.
void DataManager::relinkEdge(Edge &edge) { updateEdge(edge); }

void DataManager::deleteEdge(Edge &edge) {
    const PassGate::Operation passage(passGate_);
    refuseReadOnly();
    requireInitialized();
    const WriteOperationScope operation(*this);
    // A self-loop reached from both of its ends is deleted twice in one
    // statement; the second call finds it inactive and must not unlink it again.
    Edge current = edgeManager_->get(edge.id);
    if (current.id == 0 || !current.active)
        return;
    PropertyMap properties = propertiesForObservers(current);
    transactionContext_.logDeleteEdge(current.id, [this](std::int64_t id) { return edgeManager_->get(id); });
    edgeManager_->remove(current);
    edge = current;
    edge.setProperties(std::move(properties));
    dispatcher_.notifyEdgeDeleted(edge);
}

// One property change of a node or an edge, reported as one update: the
// validators see the map that is then stored.
template <typename T, typename Next, typename Apply>
void DataManager::changeProperties(std::int64_t id, Next nextMap, Apply apply) {
    refuseReadOnly();
    requireInitialized();
    const WriteOperationScope operation(*this);
    constexpr bool isNode = std::is_same_v<T, Node>;
    auto &manager = [this]() -> auto & {
        if constexpr (isNode)
            return *nodeManager_;
        else
            return *edgeManager_;
    }
    ();
    T old = manager.get(id);
    const PropertyMap oldMap = manager.getProperties(id);
    old.setProperties(oldMap);
    const PropertyMap newMap = nextMap(oldMap);
    for (const auto &validator : dispatcher_.validators()) {
        if constexpr (isNode)
            validator->validateNodeUpdate(old, oldMap, newMap);
        else
            validator->validateEdgeUpdate(old, oldMap, newMap);
    }
    {
        SuppressUpdates quiet(dispatcher_);
        apply(manager, newMap);
    }
    T updated = manager.get(id);
    updated.setProperties(manager.getProperties(id));
    if constexpr (isNode)
        dispatcher_.notifyNodeUpdated(old, updated);
    else
        dispatcher_.notifyEdgeUpdated(old, updated);
}

void DataManager::addNodeProperties(std::int64_t nodeId, const PropertyMap &properties) {
    const PassGate::Operation passage(passGate_);
    changeProperties<Node>(
        nodeId, [&](const PropertyMap &current) { return mergedForStore(current, properties); },
        [&](auto &manager, const PropertyMap &merged) { manager.addProperties(nodeId, merged); });
}

void DataManager::addEdgeProperties(std::int64_t edgeId, const PropertyMap &properties) {
    const PassGate::Operation passage(passGate_);
    changeProperties<Edge>(
        edgeId, [&](const PropertyMap &current) { return mergedForStore(current, properties); },
        [&](auto &manager, const PropertyMap &merged) { manager.addProperties(edgeId, merged); });
}

void DataManager::removeNodeProperty(std::int64_t nodeId, const std::string &key) {
    const PassGate::Operation passage(passGate_);
    changeProperties<Node>(
        nodeId, [&](const PropertyMap &current) { return without(current, key); },
        [&](auto &manager, const PropertyMap &) { manager.removeProperty(nodeId, key); });
}

void DataManager::removeEdgeProperty(std::int64_t edgeId, const std::string &key) {
    const PassGate::Operation passage(passGate_);
    changeProperties<Edge>(
        edgeId, [&](const PropertyMap &current) { return without(current, key); },
        [&](auto &manager, const PropertyMap &) { manager.removeProperty(edgeId, key); });
}

void DataManager::replaceNodeProperties(std::int64_t nodeId, PropertyMap properties) {
    const PassGate::Operation passage(passGate_);
    PropertyManager::refuseOversizedMap(properties);
    changeProperties<Node>(
        nodeId, [&](const PropertyMap &) { return std::move(properties); },
        [&](auto &manager, const PropertyMap &whole) { manager.replaceProperties(nodeId, whole); });
}

void DataManager::replaceEdgeProperties(std::int64_t edgeId, PropertyMap properties) {
    const PassGate::Operation passage(passGate_);
    PropertyManager::refuseOversizedMap(properties);
    changeProperties<Edge>(
        edgeId, [&](const PropertyMap &) { return std::move(properties); },
        [&](auto &manager, const PropertyMap &whole) { manager.replaceProperties(edgeId, whole); });
}

std::int64_t DataManager::getOrCreateTokenId(const std::string &name) {
    const PassGate::Operation passage(passGate_);
    if (name.empty())
        return 0;
    const auto registry = getTokenRegistry();
    if (!registry)
        throw std::runtime_error("TokenRegistry not initialized. Ensure SystemStateManager is set.");
    return registry->getOrCreateId(name);
}

} // namespace graph::storage
