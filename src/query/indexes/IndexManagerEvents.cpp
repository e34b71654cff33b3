// IndexManager: maintenance from entity events, composite and vector upkeep,
// and the storage-flush hook.
#include "query/indexes/IndexManager.hpp"

#include "query/indexes/VectorIndexManager.hpp"
#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/state/SystemStateManager.hpp"

#include <map>
#include <stdexcept>
#include <string>

namespace graph::query::indexes {

namespace {

// Registered with the DataManager in place of the index manager itself, so the
// dispatcher's strong reference does not keep the index manager (and through
// it the DataManager) alive.
class ObserverForwarder : public IEntityObserver {
public:
    explicit ObserverForwarder(std::weak_ptr<IndexManager> target) : target_(std::move(target)) {}

    void onNodeAdded(const Node &node) override { forward(&IndexManager::onNodeAdded, node); }
    void onNodesAdded(const std::vector<Node> &nodes) override { forward(&IndexManager::onNodesAdded, nodes); }
    void onNodeUpdated(const Node &oldNode, const Node &newNode) override {
        forward(&IndexManager::onNodeUpdated, oldNode, newNode);
    }
    void onNodeDeleted(const Node &node) override { forward(&IndexManager::onNodeDeleted, node); }
    void onEdgeAdded(const Edge &edge) override { forward(&IndexManager::onEdgeAdded, edge); }
    void onEdgesAdded(const std::vector<Edge> &edges) override { forward(&IndexManager::onEdgesAdded, edges); }
    void onEdgeUpdated(const Edge &oldEdge, const Edge &newEdge) override {
        forward(&IndexManager::onEdgeUpdated, oldEdge, newEdge);
    }
    void onEdgeDeleted(const Edge &edge) override { forward(&IndexManager::onEdgeDeleted, edge); }
    void onStateUpdated(const State &oldState, const State &newState) override {
        forward(&IndexManager::onStateUpdated, oldState, newState);
    }

private:
    // Calls the index manager while it is alive; nothing once it is gone.
    template <typename Method, typename... Args>
    void forward(Method method, const Args &...args) {
        if (auto target = target_.lock())
            (target.get()->*method)(args...);
    }

    std::weak_ptr<IndexManager> target_;
};

// The names and values of a composite definition that the map holds in full
// (no name missing, no value null); false otherwise.
bool compositeValues(const std::vector<std::string> &names, const PropertyMap &properties,
                     std::vector<PropertyValue> &values) {
    values.clear();
    for (const std::string &name : names) {
        auto found = properties.find(name);
        if (found == properties.end() || found->second.isNull())
            return false;
        values.push_back(found->second);
    }
    return true;
}

} // namespace

std::shared_ptr<IEntityObserver> IndexManager::makeObserverForwarder(const std::shared_ptr<IndexManager> &target) {
    return std::make_shared<ObserverForwarder>(target);
}

IndexManager::CompositeKeyLists IndexManager::compositeKeyLists() const {
    CompositeKeyLists lists;
    if (!nodeIndexes_->getPropertyIndex()->hasCompositeTrees())
        return lists;
    for (const auto &[name, value] : storage_->getSystemStateManager()->getStringMap(kIndexMetadataKey)) {
        const IndexMetadata metadata = parseIndexMetadata(name, value);
        if (metadata.type == "composite")
            lists.push_back(splitFields(metadata.properties, ','));
    }
    return lists;
}

void IndexManager::indexNodeComposites(const Node &node, const CompositeKeyLists &composites) {
    if (node.getProperties().empty())
        return;
    PropertyIndex &index = *nodeIndexes_->getPropertyIndex();
    std::vector<PropertyValue> values;
    for (const std::vector<std::string> &names : composites)
        if (compositeValues(names, node.getProperties(), values))
            index.insertComposite(node.id, names, values);
}

void IndexManager::removeNodeComposites(const Node &node, const CompositeKeyLists &composites) {
    if (node.getProperties().empty())
        return;
    PropertyIndex &index = *nodeIndexes_->getPropertyIndex();
    std::vector<PropertyValue> values;
    for (const std::vector<std::string> &names : composites)
        if (compositeValues(names, node.getProperties(), values))
            index.removeComposite(node.id, names, values);
}

void IndexManager::populateComposite(const std::vector<std::string> &properties) {
    PropertyIndex &index = *nodeIndexes_->getPropertyIndex();
    std::vector<PropertyValue> values;
    forEachNode([&](const Node &node, const PropertyMap &map) {
        if (compositeValues(properties, map, values))
            index.insertComposite(node.id, properties, values);
    });
}

void IndexManager::populateVectors(const std::string &label, const std::string &property) {
    // In batches: each batch writes a changed neighbour list once.
    constexpr std::size_t kBatch = 4096;
    const std::string name = vectorIndexManager_->indexFor(label, property);
    const std::int64_t token = dataManager_->getTokenId(label);
    if (name.empty() || token == 0)
        return;
    VectorIndexManager::NodeEntries batch;
    forEachNode([&](const Node &node, const PropertyMap &map) {
        if (!map.count(property) || !node.hasLabel(token))
            return;
        batch.emplace_back(node, map);
        if (batch.size() == kBatch) {
            vectorIndexManager_->indexNodeVectorsBatch(batch, name);
            batch.clear();
        }
    });
    if (!batch.empty())
        vectorIndexManager_->indexNodeVectorsBatch(batch, name);
}

void IndexManager::checkVectorData(const std::string &label, const std::string &property,
                                   std::int32_t dimension) const {
    const std::int64_t token = dataManager_->getTokenId(label);
    if (token == 0)
        return;
    forEachNode([&](const Node &node, const PropertyMap &map) {
        const auto found = map.find(property);
        if (found == map.end() || found->second.getType() != PropertyType::LIST || !node.hasLabel(token))
            return;
        const PropertyList &values = found->second.asList();
        if (values.size() != static_cast<std::size_t>(dimension))
            throw std::runtime_error("Vector index dimension " + std::to_string(dimension) +
                                     " does not match the data: node " + std::to_string(node.id) + " has " +
                                     std::to_string(values.size()) + " values in :" + label + "(" + property + ")");
        for (const PropertyValue &value : values)
            if (value.getType() != PropertyType::INTEGER && value.getType() != PropertyType::DOUBLE)
                throw std::runtime_error("Vector index requires numeric values only");
    });
}

void IndexManager::onNodeAdded(const Node &node) {
    nodeIndexes_->onNodeAdded(node);
    indexNodeComposites(node, compositeKeyLists());
    vectorIndexManager_->indexNodeVectors(node, node.getProperties());
}

void IndexManager::onNodesAdded(const std::vector<Node> &nodes) {
    nodeIndexes_->onNodesAdded(nodes);
    if (nodes.empty())
        return;
    // Batched nodes join the composite indexes as single ones do, or composite
    // lookups would miss them until their next update.
    const CompositeKeyLists composites = compositeKeyLists();
    if (!composites.empty())
        for (const Node &node : nodes)
            indexNodeComposites(node, composites);
    VectorIndexManager::NodeEntries entries;
    for (const Node &node : nodes)
        if (!node.getProperties().empty() && node.labelCount != 0)
            entries.emplace_back(node, node.getProperties());
    if (!entries.empty())
        vectorIndexManager_->indexNodeVectorsBatch(entries);
}

void IndexManager::onNodeUpdated(const Node &oldNode, const Node &newNode) {
    // Only an edge list's head moved (an edge linked or unlinked): no index
    // sees it, and the vector step would read the stored map for nothing.
    if (oldNode.active == newNode.active && oldNode.labelCount == newNode.labelCount &&
        oldNode.labelIds == newNode.labelIds && oldNode.propertyEntityId == newNode.propertyEntityId &&
        oldNode.propertyStorageType == newNode.propertyStorageType && oldNode.getProperties().empty() &&
        newNode.getProperties().empty())
        return;
    nodeIndexes_->onNodeUpdated(oldNode, newNode);
    const CompositeKeyLists composites = compositeKeyLists();
    removeNodeComposites(oldNode, composites);
    indexNodeComposites(newNode, composites);
    vectorIndexManager_->updateNodeVectors(oldNode, newNode);
}

void IndexManager::onNodeDeleted(const Node &node) {
    nodeIndexes_->onNodeDeleted(node);
    removeNodeComposites(node, compositeKeyLists());
    vectorIndexManager_->removeNodeVectors(node);
}

void IndexManager::onEdgeAdded(const Edge &edge) { edgeIndexes_->onEdgeAdded(edge); }
void IndexManager::onEdgesAdded(const std::vector<Edge> &edges) { edgeIndexes_->onEdgesAdded(edges); }
void IndexManager::onEdgeUpdated(const Edge &oldEdge, const Edge &newEdge) {
    edgeIndexes_->onEdgeUpdated(oldEdge, newEdge);
}
void IndexManager::onEdgeDeleted(const Edge &edge) { edgeIndexes_->onEdgeDeleted(edge); }
void IndexManager::onStateUpdated(const State &, const State &) {}

// Takes none of the command locks: a command holds them while it flushes, and
// a flush on another thread calls this under the storage's flush and listener
// mutexes. Each sub-index writes a consistent state under its own lock.
void IndexManager::onStorageFlush() {
    nodeIndexes_->persist();
    edgeIndexes_->persist();
}

} // namespace graph::query::indexes
