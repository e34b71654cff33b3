#pragma once

#include "storage/data/EntityManagerInterface.hpp"

namespace graph::storage {

class DataManager;

// Turns one entity type's operations into pending changes and loads. Never writes
// the file; holds no lock (writes are serialized by their callers, reads rely on
// the locks of the pending-change registry, page pool and tracker). The
// DataManager owns the managers and outlives them.
template <typename T>
class BaseEntityManager : public EntityManagerInterface<T> {
public:
    explicit BaseEntityManager(DataManager *dataManager) : dataManager_(dataManager) {}

    void add(T &entity) override;
    // add() that moves the entity's contents into the pending image instead of
    // copying them; on failure the entity is left as it was. Returns the id.
    std::int64_t addTaking(T &entity);
    // Nothing for identifier 0; throws "Update inactive entity" for an inactive one.
    void update(T &entity) override;
    // Nothing for identifier 0 or an inactive entity; raises the store's
    // deletions flag after the delete.
    void remove(T &entity) override;
    T get(std::int64_t id) override;
    // The live entities among ids, in their order.
    std::vector<T> getBatch(const std::vector<std::int64_t> &ids) override;
    std::vector<T> getInRange(std::int64_t startId, std::int64_t endId, std::uint64_t limit) override;
    void clearCache() override;
    // Consecutive fresh identifiers (never reused ones) for entries without one.
    void addBatch(std::vector<T> &entities) override;
    // The identifier half of addBatch: nothing is recorded.
    void assignIds(std::vector<T> &entities);
    PropertyMap getProperties(std::int64_t id) override;
    void addProperties(std::int64_t id, const PropertyMap &properties) override;
    void removeProperty(std::int64_t id, const std::string &key) override;
    void replaceProperties(std::int64_t id, const PropertyMap &properties) override;
    std::int64_t allocateId() override;
    // The type's physical delete (DeletionManager).
    void deleteEntity(T &entity) override;

protected:
    DataManager *dataManager_;
};

} // namespace graph::storage
