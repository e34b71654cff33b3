// DataManager: writes of the engine-internal entity types and the pending-change
// entry points of the managers. Node and edge writes: DataManagerGraphWrites.cpp.
#include "storage/data/BlobManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/EdgeManager.hpp"
#include "storage/data/IndexEntityManager.hpp"
#include "storage/data/NodeManager.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/data/PropertyManager.hpp"
#include "storage/data/StateManager.hpp"

namespace graph::storage {

// Hands adds, updates and deletes of properties, blobs, indexes and states to the manager of that
// type, after entering the pass gate and checking initialization. The templates further down work
// on pending changes: one records a change, the other decides whether a deletion must reach the
// file. DeletionManager acts on that decision when it settles what happens to the identifier.
void DataManager::addPropertyEntity(Property &property) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    propertyManager_->add(property);
}

void DataManager::updatePropertyEntity(Property &property) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    propertyManager_->update(property);
}

void DataManager::deletePropertyEntity(Property &property) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    propertyManager_->remove(property);
}

void DataManager::addBlob(Blob &blob) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    blobManager_->add(blob);
}

void DataManager::updateBlob(Blob &blob) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    blobManager_->update(blob);
}

void DataManager::deleteBlob(Blob &blob) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    blobManager_->remove(blob);
}

void DataManager::addIndexEntity(Index &index) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    indexEntityManager_->add(index);
}

void DataManager::updateIndexEntity(Index &index) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    indexEntityManager_->update(index);
}

void DataManager::deleteIndexEntity(Index &index) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    indexEntityManager_->remove(index);
}

void DataManager::addStateEntity(State &state) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    stateManager_->add(state);
}

void DataManager::updateStateEntity(State &state) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    stateManager_->update(state);
}

void DataManager::deleteStateEntity(State &state) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    stateManager_->remove(state);
}

template <typename T>
void DataManager::recordChange(const DirtyEntry<T> &entry) {
    // Identifier 0 means no entity, so such an entry is dropped; an entry without an entity still
    // goes through.
    if (entry.entity && entry.entity->id == 0)
        return;
    persistence_->upsertDirty(entry);
}

// Returns true if a deletion is now pending, false if the entity's unsaved addition was simply
// withdrawn. For example, a node added as 7 and deleted before any save loses its ADDED entry and
// yields false, so DeletionManager considers a deferred free of 7; a saved node yields true.
template <typename T>
bool DataManager::recordDeletion(T &entity) {
    const auto pending = persistence_->getDirtyInfo<T>(entity.id);
    // A never-saved entity just disappears, unless a save is writing it right now:
    // then its deletion must follow that save.
    const bool dropped =
        pending && pending->changeType == EntityChangeType::ADDED && persistence_->removeDirty<T>(entity.id);
    // This path never reaches upsertDirty, so it has to run the auto-flush check itself.
    if (dropped) {
        checkAutoFlush();
        return false;
    }
    // Cleared before the entry is built from the entity, so the pending deletion carries the
    // inactive mark. The caller's object changes too.
    entity.active = 0;
    // Runs the auto-flush check itself unless a write transaction is active.
    persistence_->upsertDirty(DirtyEntry<T>(EntityChangeType::DELETED, entity));
    return true;
}

// The template bodies live in this source file, so other sources such as DeletionManager.cpp can
// link only to the types instantiated here.
#define QOB_DATA_MANAGER_WRITES(T)                                                                                     \
    template void DataManager::recordChange<T>(const DirtyEntry<T> &);                                                 \
    template bool DataManager::recordDeletion<T>(T &);

QOB_DATA_MANAGER_WRITES(Node)
QOB_DATA_MANAGER_WRITES(Edge)
QOB_DATA_MANAGER_WRITES(Property)
QOB_DATA_MANAGER_WRITES(Blob)
QOB_DATA_MANAGER_WRITES(Index)
QOB_DATA_MANAGER_WRITES(State)

#undef QOB_DATA_MANAGER_WRITES

} // namespace graph::storage
