#pragma once

#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"

#include <cstdint>
#include <memory>

namespace graph::storage {

class DataManager;
class SegmentTracker;

// The physical part of deleting an entity of any type: releases what it owns
// (property storage; for a node, the edges still attached), records the deletion
// among the pending changes and flags a segment that has become sparse for
// compaction. Created by the DataManager, which it references weakly; the entity
// managers' deleteEntity hands their entity here. No lock of its own.
//
// Identifiers: a deletion that reaches the file is freed by the save that writes
// it (the writer's delete job), never here, so neither a slot bit nor an
// identifier is given up before the deletion is durable. The identifier of an
// entity that was never saved is queued here and freed after the next successful
// commit or save (the transaction context's deferred frees).
class DeletionManager {
public:
    static constexpr double kCompactionThreshold = 0.3;

    DeletionManager(std::weak_ptr<DataManager> dataManager, std::shared_ptr<SegmentTracker> tracker);

    // Each does nothing for identifier 0. The entity's active flag follows the
    // recorded state (false once a deletion is recorded).
    void deleteNode(Node &node);
    void deleteEdge(Edge &edge);
    void deleteProperty(Property &property);
    void deleteBlob(Blob &blob);
    void deleteIndex(Index &index);
    void deleteState(State &state);

private:
    // Failures are reported on standard error; the owner's deletion goes on.
    void deletePropertyStorage(DataManager &dm, std::int64_t propertyEntityId, std::int32_t storageType);
    void deleteConnectedEdges(DataManager &dm, std::int64_t nodeId);
    template <typename T>
    void removeRecord(DataManager &dm, T &entity);
    template <typename T>
    void flagForCompaction(std::int64_t id, bool deletionPending);
    std::shared_ptr<DataManager> lockDataManager() const;

    std::weak_ptr<DataManager> dataManager_;
    std::shared_ptr<SegmentTracker> tracker_;
};

} // namespace graph::storage
