#include "storage/data/DeletionManager.hpp"

#include "storage/data/DataManager.hpp"
#include "storage/data/EdgeManager.hpp"
#include "storage/data/PropertyManager.hpp"
#include "storage/data/TransactionContext.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "core/WorkMeter.hpp"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace graph::storage {

DeletionManager::DeletionManager(std::weak_ptr<DataManager> dataManager, std::shared_ptr<SegmentTracker> tracker)
    : dataManager_(std::move(dataManager)), tracker_(std::move(tracker)) {}

std::shared_ptr<DataManager> DeletionManager::lockDataManager() const {
    auto dm = dataManager_.lock();
    if (!dm)
        throw std::logic_error("DeletionManager used after its DataManager was destroyed");
    return dm;
}

void DeletionManager::deleteNode(Node &node) {
    if (node.id == 0)
        return;
    const auto dm = lockDataManager();
    deletePropertyStorage(*dm, node.propertyEntityId, node.propertyStorageType);
    deleteConnectedEdges(*dm, node.id);
    // Unlinking the edges rewrote the node's list heads; record the pending state.
    const Node current = dm->getNode(node.id);
    if (current.id == node.id) {
        node.firstOutEdgeId = current.firstOutEdgeId;
        node.firstInEdgeId = current.firstInEdgeId;
    }
    removeRecord(*dm, node);
}

void DeletionManager::deleteEdge(Edge &edge) {
    if (edge.id == 0)
        return;
    const auto dm = lockDataManager();
    deletePropertyStorage(*dm, edge.propertyEntityId, edge.propertyStorageType);
    removeRecord(*dm, edge);
}

void DeletionManager::deleteProperty(Property &property) {
    if (property.id != 0)
        removeRecord(*lockDataManager(), property);
}

void DeletionManager::deleteBlob(Blob &blob) {
    if (blob.id != 0)
        removeRecord(*lockDataManager(), blob);
}

void DeletionManager::deleteIndex(Index &index) {
    if (index.id != 0)
        removeRecord(*lockDataManager(), index);
}

void DeletionManager::deleteState(State &state) {
    if (state.id != 0)
        removeRecord(*lockDataManager(), state);
}

void DeletionManager::deletePropertyStorage(DataManager &dm, std::int64_t propertyEntityId, std::int32_t storageType) {
    if (propertyEntityId == 0 || storageType == kNoPropertyStorage)
        return;
    try {
        dm.getPropertyManager()->deletePropertyStorage(propertyEntityId, storageType);
    } catch (const WorkMeter::LimitError &) {
        throw;
    } catch (const std::exception &e) {
        std::cerr << "Failed to delete property entity " << propertyEntityId << ": " << e.what() << std::endl;
    }
}

void DeletionManager::deleteConnectedEdges(DataManager &dm, std::int64_t nodeId) {
    for (const Edge &listed : dm.getEdgesForNode(nodeId, "both")) {
        // Read afresh: a self-loop is listed twice and is gone by its second
        // listing, and earlier deletions may have relinked this edge's neighbours.
        Edge edge = dm.getEdge(listed.id);
        if (edge.id == 0 || !edge.active)
            continue;
        // Through the DataManager, so the edge's deletion is undone with the node's
        // and observers (the edge indexes) forget it.
        dm.deleteEdge(edge);
    }
}

template <typename T>
void DeletionManager::removeRecord(DataManager &dm, T &entity) {
    const std::int64_t id = entity.id;
    const bool recorded = dm.recordDeletion(entity);
    if (!recorded) {
        // The entity never reached the file, so no save will free its identifier.
        // A live slot would mean a stored record still holds it: keep it then.
        const std::uint64_t offset = tracker_->findSegmentFor<T>(id);
        bool slotLive = false;
        if (offset != 0) {
            const SegmentHeader header = tracker_->getSegmentHeader(offset);
            slotLive = id >= header.startId && id - header.startId < static_cast<std::int64_t>(kSlotsPerSegment) &&
                       header.bit(static_cast<std::uint32_t>(id - header.startId));
        }
        // Not reusable before the next commit or save, so that nothing a
        // rollback restores, and no reader still holding it, meets another entity.
        if (!slotLive)
            dm.getTransactionContext().deferFree(entityTypeOf<T>, id);
    }
    flagForCompaction<T>(id, recorded);
}

template <typename T>
void DeletionManager::flagForCompaction(std::int64_t id, bool deletionPending) {
    const std::uint64_t offset = tracker_->findSegmentFor<T>(id);
    if (offset == 0)
        return;
    const SegmentHeader header = tracker_->getSegmentHeader(offset);
    if (header.capacity == 0)
        return;
    std::uint32_t live = header.used > header.inactive ? header.used - header.inactive : 0;
    // The header counts this slot as inactive only once the save has written the
    // deletion; count it now so the test sees the segment as it will be.
    const std::int64_t slot = id - header.startId;
    if (deletionPending && live > 0 && slot >= 0 &&
        slot < static_cast<std::int64_t>(std::min<std::uint64_t>(header.used, kSlotsPerSegment)) &&
        header.bit(static_cast<std::uint32_t>(slot)))
        --live;
    const std::uint32_t free = header.capacity - std::min(live, header.capacity);
    if (static_cast<double>(free) / static_cast<double>(header.capacity) >= kCompactionThreshold)
        tracker_->markForCompaction(offset, true);
}

} // namespace graph::storage
