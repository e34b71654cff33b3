#pragma once

#include "storage/DirtyEntry.hpp"
#include "storage/SegmentHeader.hpp"
#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/EntityType.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace graph::storage {

struct FileHeader;
struct FlushSnapshot;
struct CommittedSnapshot;
class IDAllocator;
class SegmentTracker;
class SegmentIndexManager;
class StorageIO;
class PagePool;
class PersistenceManager;
class NodeManager;
class EdgeManager;
class PropertyManager;
class BlobManager;
class IndexEntityManager;
class StateManager;

// The facade through which the engine reads and writes the six entity types.
// Owns the page pool, the pending-change registry, the segment index and the
// entity managers, and gives the store the hooks its save needs. Created by
// FileStorage as a shared object, one per open database.
//
// No lock of its own: every component carries its own (page pool, the registry's
// per-type locks, tracker, index). Writes are serialized by their callers.
class DataManager : public std::enable_shared_from_this<DataManager> {
public:
    using Allocators = std::array<std::shared_ptr<IDAllocator>, kEntityTypeCount>;
    using AutoFlushCallback = std::function<void()>;

    // Creates the page pool and the registry, creates the segment index and
    // attaches it to the tracker, and makes the allocators skip identifiers that
    // an unsaved entity holds.
    DataManager(std::shared_ptr<std::fstream> file, std::uint64_t pagePoolCapacity, FileHeader *fileHeader,
                Allocators allocators, std::shared_ptr<SegmentTracker> tracker, std::shared_ptr<StorageIO> io);
    ~DataManager();

    DataManager(const DataManager &) = delete;
    DataManager &operator=(const DataManager &) = delete;

    // Creates the entity managers. segmentIndexReady false makes the segment index
    // rebuild itself from the header's chain heads first. Throws std::bad_weak_ptr
    // when this object is not owned by a shared_ptr.
    void initialize(bool segmentIndexReady);

    // Store hooks.
    void setAutoFlushCallback(AutoFlushCallback callback);
    // The store's flag, set whenever an entity is deleted; may be null.
    void setDeletionsPendingFlag(std::atomic<bool> *flag) { deletionsPending_ = flag; }
    bool hasUnsavedChanges() const;
    FlushSnapshot &collectFlushSnapshot(FlushSnapshot &out);
    void clearFlushedEntities();
    void invalidateSavedPages(const FlushSnapshot &snapshot);
    void clearCache();
    // Positional read of raw file bytes; -1 when no positional read handle is open.
    std::int64_t readRawBytes(char *buffer, std::uint64_t length, std::uint64_t offset);
    // The auto-flush test, skipped while a write transaction is active.
    void checkAutoFlush();

    // Entity writes: identifiers are assigned on add (written back into the
    // argument) and every change stays pending until the store saves it.
    void addNode(Node &node);
    void addNodes(std::vector<Node> &nodes);
    void updateNode(Node &node);
    void deleteNode(Node &node);
    void addEdge(Edge &edge);
    void updateEdge(Edge &edge);
    void deleteEdge(Edge &edge);
    void addPropertyEntity(Property &property);
    void updatePropertyEntity(Property &property);
    void deletePropertyEntity(Property &property);
    void addBlob(Blob &blob);
    void updateBlob(Blob &blob);
    void deleteBlob(Blob &blob);
    void addIndexEntity(Index &index);
    void updateIndexEntity(Index &index);
    void deleteIndexEntity(Index &index);
    void addStateEntity(State &state);
    void updateStateEntity(State &state);
    void deleteStateEntity(State &state);

    // Entity reads: an inactive entity with identifier 0 when nothing is found.
    Node getNode(std::int64_t id);
    Edge getEdge(std::int64_t id);
    Property getPropertyEntity(std::int64_t id);
    Blob getBlob(std::int64_t id);
    Index getIndexEntity(std::int64_t id);
    State getStateEntity(std::int64_t id);
    std::vector<Node> getNodesInRange(std::int64_t startId, std::int64_t endId, std::uint64_t limit);
    std::vector<Edge> getEdgesInRange(std::int64_t startId, std::int64_t endId, std::uint64_t limit);

    // Loading path, one instance per record type (DataManagerReads.cpp).
    // By identifier: the calling thread's read-only snapshot, else the pending
    // changes, else the page pool, else the file.
    template <typename T>
    T loadEntity(std::int64_t id);
    template <typename T>
    T loadEntityFromSnapshot(std::int64_t id, const CommittedSnapshot &snapshot);
    template <typename T>
    T loadEntityFromDisk(std::int64_t id);
    // The active record at a slot's file offset.
    template <typename T>
    std::optional<T> readEntityAt(std::uint64_t fileOffset);
    // Pending entities of [startId, endId] in ascending order, then stored ones in
    // slot order; at most limit, deleted and inactive ones left out.
    template <typename T>
    std::vector<T> getEntitiesInRange(std::int64_t startId, std::int64_t endId, std::uint64_t limit);
    // The segment whose used identifier range holds id; 0 when none.
    template <typename T>
    std::uint64_t findSegmentOffset(std::int64_t id) const;

    // Pending-change entry points of the entity managers (and, later, deletion).
    template <typename T>
    void recordChange(const DirtyEntry<T> &entry);
    template <typename T>
    void recordDeletion(T &entity);

    // Components.
    const std::shared_ptr<PagePool> &getPagePool() const { return pagePool_; }
    const std::shared_ptr<PersistenceManager> &getPersistenceManager() const { return persistence_; }
    const std::shared_ptr<SegmentIndexManager> &getSegmentIndexManager() const { return segmentIndex_; }
    const std::shared_ptr<SegmentTracker> &getSegmentTracker() const { return tracker_; }
    const std::shared_ptr<StorageIO> &getStorageIO() const { return io_; }
    const std::shared_ptr<IDAllocator> &getIdAllocator(std::uint32_t type) const { return allocators_.at(type); }
    FileHeader *getFileHeader() const { return fileHeader_; }
    std::atomic<bool> *getDeletionsPendingFlag() const { return deletionsPending_; }
    const std::shared_ptr<NodeManager> &getNodeManager() const { return nodeManager_; }
    const std::shared_ptr<EdgeManager> &getEdgeManager() const { return edgeManager_; }
    const std::shared_ptr<PropertyManager> &getPropertyManager() const { return propertyManager_; }
    const std::shared_ptr<BlobManager> &getBlobManager() const { return blobManager_; }
    const std::shared_ptr<IndexEntityManager> &getIndexEntityManager() const { return indexEntityManager_; }
    const std::shared_ptr<StateManager> &getStateManager() const { return stateManager_; }

private:
    // Stand-in for the transaction context until transactions exist: the flag the
    // transaction manager raises on the registry for a write transaction's life.
    bool writeTransactionActive() const;
    // Throws when initialize has not run yet.
    void requireInitialized() const;
    template <typename T>
    T readFromStorage(std::int64_t id);

    std::shared_ptr<std::fstream> file_;
    FileHeader *fileHeader_;
    // Shared so that a page handed to a reader outlives its eviction.
    std::shared_ptr<PagePool> pagePool_;
    std::atomic<bool> *deletionsPending_ = nullptr;
    Allocators allocators_;
    std::shared_ptr<SegmentTracker> tracker_;
    std::shared_ptr<SegmentIndexManager> segmentIndex_;
    std::shared_ptr<PropertyManager> propertyManager_;
    std::shared_ptr<NodeManager> nodeManager_;
    std::shared_ptr<EdgeManager> edgeManager_;
    std::shared_ptr<BlobManager> blobManager_;
    std::shared_ptr<IndexEntityManager> indexEntityManager_;
    std::shared_ptr<StateManager> stateManager_;
    std::shared_ptr<PersistenceManager> persistence_;
    std::shared_ptr<StorageIO> io_;
};

} // namespace graph::storage
