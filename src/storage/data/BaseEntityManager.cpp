/*
 * Implements the add, update, delete and read paths shared by the entity types instantiated at the
 * end. Single adds are recorded through the DataManager, updates and batches go to its
 * PersistenceManager, deletes go to the DeletionManager, and reads are forwarded to the
 * DataManager. Identifier 0 stands for "none yet": adds replace it, while update and remove return
 * without doing anything.
 */
#include "storage/data/BaseEntityManager.hpp"

#include "core/Logger.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/DeletionManager.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/segments/IDAllocator.hpp"

#include <stdexcept>
#include <type_traits>

namespace graph::storage {

// An identifier that is already set is kept; a fresh one is written back into the caller's entity
// before the change is recorded.
template <typename T>
void BaseEntityManager<T>::add(T &entity) {
    if (entity.id == 0)
        entity.id = allocateId();
    dataManager_->recordChange(DirtyEntry<T>(EntityChangeType::ADDED, entity));
}

template <typename T>
std::int64_t BaseEntityManager<T>::addTaking(T &entity) {
    if (entity.id == 0)
        entity.id = allocateId();
    // The image takes the contents only once its memory exists.
    const DirtyEntry<T> entry(EntityChangeType::ADDED, std::move(entity));
    try {
        dataManager_->recordChange(entry);
    } catch (...) {
        // The contents were moved into the entry, so they are copied back before the exception
        // reaches the caller.
        entity = *entry.entity;
        throw;
    }
    // The caller's entity has been moved from by now, so the identifier is read from the image.
    return entry.entity->id;
}

template <typename T>
void BaseEntityManager<T>::update(T &entity) {
    if (entity.id == 0)
        return;
    if (!entity.active)
        throw std::runtime_error("Update inactive entity");
    dataManager_->getPersistenceManager()->upsertUpdate(entity);
    dataManager_->checkAutoFlush();
}

template <typename T>
void BaseEntityManager<T>::remove(T &entity) {
    if (entity.id == 0 || !entity.active)
        return;
    // Copied before the delete, which receives the entity by non-const reference, so the log line
    // does not depend on what happens to it there.
    const std::int64_t id = entity.id;
    deleteEntity(entity);
    Logger::debug("Entity of type {} with ID {} marked for deletion.", entityTypeOf<T>, id);
    if (auto *flag = dataManager_->getDeletionsPendingFlag())
        flag->exchange(true);
}

template <typename T>
T BaseEntityManager<T>::get(std::int64_t id) {
    return dataManager_->template loadEntity<T>(id);
}

// Loads one identifier at a time. Missing and inactive entities are dropped, so the result can be
// shorter than ids and positions need not match; a repeated identifier yields a repeated entity.
template <typename T>
std::vector<T> BaseEntityManager<T>::getBatch(const std::vector<std::int64_t> &ids) {
    std::vector<T> result;
    result.reserve(ids.size());
    for (std::int64_t id : ids) {
        T entity = get(id);
        if (entity.id != 0 && entity.active)
            result.push_back(std::move(entity));
    }
    return result;
}

template <typename T>
std::vector<T> BaseEntityManager<T>::getInRange(std::int64_t startId, std::int64_t endId, std::uint64_t limit) {
    return dataManager_->template getEntitiesInRange<T>(startId, endId, limit);
}

template <typename T>
void BaseEntityManager<T>::clearCache() {
    dataManager_->clearCache();
}

template <typename T>
void BaseEntityManager<T>::addBatch(std::vector<T> &entities) {
    if (entities.empty())
        return;
    assignIds(entities);
    dataManager_->getPersistenceManager()->upsertDirtyBatch(entities, EntityChangeType::ADDED);
}

// Counts the gaps first so that one allocateRange call covers them all. With identifiers 0, 7, 0
// and a range starting at 40, the entities end up as 40, 7, 41.
template <typename T>
void BaseEntityManager<T>::assignIds(std::vector<T> &entities) {
    std::uint64_t missing = 0;
    for (const T &entity : entities)
        missing += entity.id == 0 ? 1 : 0;
    if (missing != 0) {
        auto next = static_cast<std::int64_t>(dataManager_->getIdAllocator(entityTypeOf<T>)->allocateRange(missing));
        for (T &entity : entities)
            if (entity.id == 0)
                entity.id = next++;
    }
}

// The base behaviour is that of a type without properties: reading gives an empty map, and the
// three modifying methods below silently do nothing. A derived manager has to override them for
// properties to take effect.
template <typename T>
PropertyMap BaseEntityManager<T>::getProperties(std::int64_t) {
    return {};
}

template <typename T>
void BaseEntityManager<T>::addProperties(std::int64_t, const PropertyMap &) {}

template <typename T>
void BaseEntityManager<T>::removeProperty(std::int64_t, const std::string &) {}

template <typename T>
void BaseEntityManager<T>::replaceProperties(std::int64_t, const PropertyMap &) {}

template <typename T>
std::int64_t BaseEntityManager<T>::allocateId() {
    return static_cast<std::int64_t>(dataManager_->getIdAllocator(entityTypeOf<T>)->allocate());
}

// The type is chosen at compile time, so each instantiation contains only its own call. The last
// branch takes whatever is not named above; a new entity type needs its own branch, or it would be
// handed to deleteState.
template <typename T>
void BaseEntityManager<T>::deleteEntity(T &entity) {
    DeletionManager &deletion = *dataManager_->getDeletionManager();
    if constexpr (std::is_same_v<T, Node>)
        deletion.deleteNode(entity);
    else if constexpr (std::is_same_v<T, Edge>)
        deletion.deleteEdge(entity);
    else if constexpr (std::is_same_v<T, Property>)
        deletion.deleteProperty(entity);
    else if constexpr (std::is_same_v<T, Blob>)
        deletion.deleteBlob(entity);
    else if constexpr (std::is_same_v<T, Index>)
        deletion.deleteIndex(entity);
    else
        deletion.deleteState(entity);
}

// The template bodies live in this source file, so other translation units can link only against
// the types instantiated here.
template class BaseEntityManager<Node>;
template class BaseEntityManager<Edge>;
template class BaseEntityManager<Property>;
template class BaseEntityManager<Blob>;
template class BaseEntityManager<Index>;
template class BaseEntityManager<State>;

} // namespace graph::storage
