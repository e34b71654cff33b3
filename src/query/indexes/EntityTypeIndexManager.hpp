#pragma once

#include "query/indexes/LabelIndex.hpp"
#include "query/indexes/PropertyIndex.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Node.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace graph::query::indexes {

// The label (or edge type) index and the property index of one entity kind,
// kept current from entity events. Owned by the index manager (one for nodes,
// one for edges). Locking: a recursive mutex serializes index creation, drop
// and the apply phase of batch additions; single-entity events and persist take
// only the sub-indexes' own locks (persist runs from flush listeners, which must
// not wait on a creation that is itself flushing). Lock order: the data layer's
// gate (see enterDataGate), this mutex, the storage's flush locks (a creation
// flushes before it fills the index), then a sub-index.
class EntityTypeIndexManager {
public:
    EntityTypeIndexManager(const std::shared_ptr<storage::DataManager> &dataManager,
                           const std::shared_ptr<storage::state::SystemStateManager> &stateManager,
                           std::int32_t labelIndexType, const std::string &labelPrefix, std::int32_t propertyIndexType,
                           const std::string &propertyPrefix);

    EntityTypeIndexManager(const EntityTypeIndexManager &) = delete;
    EntityTypeIndexManager &operator=(const EntityTypeIndexManager &) = delete;

    const std::shared_ptr<LabelIndex> &getLabelIndex() const { return labelIndex_; }
    const std::shared_ptr<PropertyIndex> &getPropertyIndex() const { return propertyIndex_; }

    void onNodeAdded(const Node &node);
    void onNodesAdded(const std::vector<Node> &nodes);
    void onNodeUpdated(const Node &oldNode, const Node &newNode);
    void onNodeDeleted(const Node &node);
    void onEdgeAdded(const Edge &edge);
    void onEdgesAdded(const std::vector<Edge> &edges);
    void onEdgeUpdated(const Edge &oldEdge, const Edge &newEdge);
    void onEdgeDeleted(const Edge &edge);

    // Enable the label index / register the key, then run populate (which fills
    // it from stored entities). A key already registered returns false.
    bool createLabelIndex(const std::function<bool()> &populate);
    bool createPropertyIndex(const std::string &key, const std::function<bool()> &populate);
    // type "label", "property" or "composite" (key: the names joined with
    // ","); any other type returns false.
    bool dropIndex(const std::string &type, const std::string &key);
    // Writes both sub-indexes' roots and metadata into system state; takes no
    // lock of this object.
    void persist();

private:
    std::string nameOf(std::int64_t tokenId) const;
    void updateEdgeType(const Edge &edge, const std::string &previousType, bool removing);
    void updatePropertyIndex(std::int64_t entityId, const PropertyMap &oldProperties, const PropertyMap &newProperties);
    // Apply phase of a batch addition: tokenId -> ids of the entities carrying it.
    void applyBatch(const std::unordered_map<std::int64_t, std::vector<std::int64_t>> &byToken,
                    const std::vector<PropertyIndexEntry> &entries);

    std::shared_ptr<LabelIndex> labelIndex_;
    std::shared_ptr<PropertyIndex> propertyIndex_;
    std::recursive_mutex mutex_;
    std::weak_ptr<storage::DataManager> dataManager_;
};

} // namespace graph::query::indexes
