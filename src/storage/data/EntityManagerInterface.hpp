#pragma once

#include "values/PropertyValue.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace graph::storage {

// The operations every entity type offers the data layer. Implemented once by
// BaseEntityManager<T>; the six managers differ only where their Parts say so.
template <typename T>
class EntityManagerInterface {
public:
    virtual ~EntityManagerInterface() = default;

    // Assigns an identifier when the entity has none (written back into it) and
    // records it as added.
    virtual void add(T &entity) = 0;
    virtual void update(T &entity) = 0;
    virtual void remove(T &entity) = 0;
    virtual T get(std::int64_t id) = 0;
    virtual std::vector<T> getBatch(const std::vector<std::int64_t> &ids) = 0;
    virtual std::vector<T> getInRange(std::int64_t startId, std::int64_t endId, std::uint64_t limit) = 0;
    virtual void clearCache() = 0;
    virtual void addBatch(std::vector<T> &entities) = 0;
    virtual PropertyMap getProperties(std::int64_t id) = 0;
    virtual void addProperties(std::int64_t id, const PropertyMap &properties) = 0;
    virtual void removeProperty(std::int64_t id, const std::string &key) = 0;
    virtual void replaceProperties(std::int64_t id, const PropertyMap &properties) = 0;
    virtual std::int64_t allocateId() = 0;
    virtual void deleteEntity(T &entity) = 0;
};

} // namespace graph::storage
