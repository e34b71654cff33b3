#pragma once

#include "storage/data/BaseEntityManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/PropertyManager.hpp"
#include "storage/records/Edge.hpp"

namespace graph::storage {

// Pending changes and loads of edges; keeps every added or deleted edge in its
// nodes' adjacency lists (EdgeManager.cpp). Owned by the DataManager.
class EdgeManager final : public BaseEntityManager<Edge> {
public:
    using BaseEntityManager<Edge>::BaseEntityManager;

    // Records the edge, then links it at the head of its source's outgoing and
    // its target's incoming list.
    void add(Edge &edge) override;
    // Unlinks the edge (its current record) from both lists, then deletes it.
    void deleteEntity(Edge &edge) override;

    // Property maps live in the PropertyManager's storage; none without one.
    PropertyMap getProperties(std::int64_t id) override {
        const auto properties = dataManager_->getPropertyManager();
        return properties ? properties->getEdgeProperties(id) : PropertyMap{};
    }
    void addProperties(std::int64_t id, const PropertyMap &entries) override {
        if (const auto properties = dataManager_->getPropertyManager())
            properties->addEdgeProperties(id, entries);
    }
    void removeProperty(std::int64_t id, const std::string &key) override {
        if (const auto properties = dataManager_->getPropertyManager())
            properties->removeEdgeProperty(id, key);
    }
    void replaceProperties(std::int64_t id, const PropertyMap &entries) override {
        if (const auto properties = dataManager_->getPropertyManager())
            properties->replaceEdgeProperties(id, entries);
    }
};

} // namespace graph::storage
