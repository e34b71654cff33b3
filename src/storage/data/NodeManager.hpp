/*
 * Joins the base manager's record handling for nodes with property calls forwarded by node
 * identifier to the PropertyManager. Adding and deleting stay with the base, unlike for edges,
 * whose manager overrides both to maintain adjacency lists.
 */
#pragma once

#include "storage/data/BaseEntityManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/PropertyManager.hpp"
#include "storage/records/Node.hpp"

namespace graph::storage {

// Pending changes and loads of nodes. Owned by the DataManager.
class NodeManager final : public BaseEntityManager<Node> {
public:
    using BaseEntityManager<Node>::BaseEntityManager;

    // Property maps live in the PropertyManager's storage; none without one.
    PropertyMap getProperties(std::int64_t id) override {
        const auto properties = dataManager_->getPropertyManager();
        return properties ? properties->getNodeProperties(id) : PropertyMap{};
    }
    void addProperties(std::int64_t id, const PropertyMap &entries) override {
        // Without a PropertyManager this write and the two below return without an error, while
        // the read above yields an empty map.
        if (const auto properties = dataManager_->getPropertyManager())
            properties->addNodeProperties(id, entries);
    }
    void removeProperty(std::int64_t id, const std::string &key) override {
        if (const auto properties = dataManager_->getPropertyManager())
            properties->removeNodeProperty(id, key);
    }
    void replaceProperties(std::int64_t id, const PropertyMap &entries) override {
        if (const auto properties = dataManager_->getPropertyManager())
            properties->replaceNodeProperties(id, entries);
    }
};

} // namespace graph::storage
