#pragma once

#include "storage/data/DirtyEntry.hpp"
#include "storage/data/EntityEventDispatcher.hpp"
#include "storage/data/PagePool.hpp"
#include "storage/data/PassGate.hpp"
#include "storage/data/TransactionContext.hpp"
#include "storage/platform/FileReadStream.hpp"
#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/EntityType.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"
#include "storage/segments/SegmentHeader.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace graph {
class BlobChainManager;
class StateChainManager;
} // namespace graph

namespace graph::storage::state {
class SystemStateManager;
}

namespace graph::traversal {
class RelationshipTraversal;
}

namespace graph::concurrent {
class ThreadPool;
}

namespace graph::storage {

struct FileHeader;
struct FlushSnapshot;
struct CommittedSnapshot;
class IDAllocator;
class SegmentTracker;
class SegmentIndexManager;
class StorageIO;
class PersistenceManager;
class PendingWriteRegistry;
class TokenRegistry;
class NodeManager;
class EdgeManager;
class PropertyManager;
class BlobManager;
class IndexEntityManager;
class StateManager;
class DeletionManager;

// Walks scan ranges as [from, to] windows of at most `window` identifiers, so a
// caller reads records in bounded batches. A visit that returns bool stops the
// walk by returning false; the result says whether the walk ran to the end.
template <typename Visit>
bool forEachIdWindow(const std::vector<std::pair<std::int64_t, std::int64_t>> &ranges, std::int64_t window,
                     Visit &&visit) {
    for (const auto &[first, last] : ranges)
        for (std::int64_t from = first; from <= last; from += window) {
            const std::int64_t to = std::min(last, from + window - 1);
            if constexpr (std::is_same_v<decltype(visit(from, to)), bool>) {
                if (!visit(from, to))
                    return false;
            } else {
                visit(from, to);
            }
        }
    return true;
}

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
    DataManager(std::shared_ptr<platform::FileReadStream> file, std::uint64_t pagePoolCapacity, FileHeader *fileHeader,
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
    // Entered by every public read and write for its length; closed by a
    // compaction pass, which runs alone (PassGate).
    PassGate &getPassGate() { return passGate_; }
    // Forgets every pending change (pending writers' included) and the page
    // pool, as a rollback does but without undo events: for a pass whose file
    // changes were undone, so what it wrote in memory must go too.
    void discardPendingChanges();
    // Advances whenever stored records may have changed (a save, compaction,
    // recovery, a dropped cache): while it stands, a read snapshot sees the same
    // record for an id, so what was decoded from it may be kept.
    std::uint64_t storedGeneration() const;
    // Positional read of raw file bytes; -1 when no positional read handle is open.
    std::int64_t readRawBytes(char *buffer, std::uint64_t length, std::uint64_t offset);
    // The auto-flush test, skipped while a write transaction is active.
    void checkAutoFlush();
    // Keeps a weak reference to the store's system state manager.
    void setSystemStateManager(const std::shared_ptr<state::SystemStateManager> &manager);
    std::shared_ptr<state::SystemStateManager> getSystemStateManager() const { return systemStateManager_.lock(); }

    // Entity writes: identifiers are assigned on add (written back into the
    // argument) and every change stays pending until the store saves it.
    // Node and edge writes (DataManagerGraphWrites.cpp) are refused on a thread
    // inside a read-only transaction, validated (adds), undo- and log-recorded in
    // a write transaction and notified; adding an edge links it into its nodes'
    // lists, deleting one unlinks it, deleting a node deletes its edges. Deleting
    // an entity already deleted does nothing. A delete tells observers the
    // entity's whole stored property map, not the argument's (a record as read
    // carries none); the argument ends as the deleted record with that map.
    void addNode(Node &node);
    void addNodes(std::vector<Node> &nodes);
    void updateNode(Node &node);
    void deleteNode(Node &node);
    void addEdge(Edge &edge);
    void updateEdge(Edge &edge);
    void deleteEdge(Edge &edge);
    // A change of edge-list links alone (a node's list heads, an edge's
    // neighbours in its lists), made while an edge is linked or unlinked:
    // an update without the label checks (labels never change here), told
    // to observers like any update.
    void relinkNode(Node &node);
    void relinkEdge(Edge &edge);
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
    // Named system-state maps (DataManagerState.cpp).
    void setStateProperties(const std::string &key, const PropertyMap &properties, bool compress);
    void removeState(const std::string &key);
    PropertyMap getStateProperties(const std::string &key);
    std::vector<std::string> stateKeysWithPrefix(const std::string &prefix);

    // Entity reads: an inactive entity with identifier 0 when nothing is found.
    Node getNode(std::int64_t id);
    Edge getEdge(std::int64_t id);
    // The same, read through a hint of prefetchSlot.
    Node getNode(std::int64_t id, const SlotHint &hint);
    Edge getEdge(std::int64_t id, const SlotHint &hint);
    Property getPropertyEntity(std::int64_t id);
    // The map of Property record id as the current view holds it, decoded from
    // the slot without building the record; nullopt when the record is absent.
    // Non-null keys keeps only their entries.
    std::optional<PropertyMap> getPropertyMap(std::int64_t id, const std::vector<std::string> *keys = nullptr,
                                              const SlotHint *hint = nullptr);
    Blob getBlob(std::int64_t id);
    Index getIndexEntity(std::int64_t id);
    State getStateEntity(std::int64_t id);
    std::vector<Node> getNodesInRange(std::int64_t startId, std::int64_t endId, std::uint64_t limit);
    std::vector<Edge> getEdgesInRange(std::int64_t startId, std::int64_t endId, std::uint64_t limit);
    // What a full scan of a type walks instead of 1..lastId: the used slots of
    // its segments and the pending identifiers, within [1, lastId], as sorted,
    // disjoint [first, last] ranges; every live record of the type there lies
    // in one. Costs the number of segments and pending changes, not lastId, so
    // a sparse or damaged high identifier does not make a scan walk or reserve
    // room for identifiers that hold nothing (DataManagerScanRanges.cpp).
    using IdRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    IdRanges nodeScanRanges(std::int64_t lastId);
    IdRanges edgeScanRanges(std::int64_t lastId);
    template <typename T>
    IdRanges scanRanges(std::int64_t lastId);

    // Loading path, one instance per record type (DataManagerReads.cpp).
    // By identifier: the calling thread's read-only snapshot, else the pending
    // changes, else the page pool, else the file.
    template <typename T>
    T loadEntity(std::int64_t id, const SlotHint *hint = nullptr);
    template <typename T>
    T loadEntityFromSnapshot(std::int64_t id, const CommittedSnapshot &snapshot, const SlotHint *hint = nullptr);
    template <typename T>
    T loadEntityFromDisk(std::int64_t id);
    // The active record at the file offset of id's slot; throws when the slot
    // holds another non-zero id (checkSlotId).
    template <typename T>
    std::optional<T> readEntityAt(std::uint64_t fileOffset, std::int64_t id);
    // Pending entities of [startId, endId] in ascending order, then stored ones in
    // slot order; at most limit, deleted and inactive ones left out.
    template <typename T>
    std::vector<T> getEntitiesInRange(std::int64_t startId, std::int64_t endId, std::uint64_t limit);
    // The segment whose used identifier range holds id; 0 when none.
    template <typename T>
    std::uint64_t findSegmentOffset(std::int64_t id) const;
    // Finds id's slot in a cached page and asks the processor to start fetching
    // it, so that reads of many records overlap their memory waits; reading
    // with the hint then skips the lookups. Changes nothing.
    template <typename T>
    SlotHint prefetchSlot(std::int64_t id);

    // Pending-change entry points of the entity managers and the DeletionManager.
    template <typename T>
    void recordChange(const DirtyEntry<T> &entry);
    // True when the deletion is recorded (entity made inactive; the save that
    // writes it frees the identifier); false when a never-saved entry was simply
    // dropped, leaving the entity unchanged.
    template <typename T>
    bool recordDeletion(T &entity);

    // Node and edge property changes (DataManagerGraphWrites.cpp): validated
    // against the resulting map, stored, and notified as one update.
    void addNodeProperties(std::int64_t nodeId, const PropertyMap &properties);
    void addEdgeProperties(std::int64_t edgeId, const PropertyMap &properties);
    void removeNodeProperty(std::int64_t nodeId, const std::string &key);
    void removeEdgeProperty(std::int64_t edgeId, const std::string &key);
    // Properties become the entity's whole map, in one write (the way many
    // changes of one entity are stored together).
    void replaceNodeProperties(std::int64_t nodeId, PropertyMap properties);
    void replaceEdgeProperties(std::int64_t edgeId, PropertyMap properties);

    // Label and edge-type tokens. Without a token registry, getOrCreateTokenId and
    // getTokenId throw for a non-empty name and getTokenName answers "".
    std::int64_t getOrCreateTokenId(const std::string &name);
    std::int64_t getTokenId(const std::string &name);
    std::string getTokenName(std::int64_t tokenId);

    // Graph reads (DataManagerGraphReads.cpp).
    PropertyMap getNodeProperties(std::int64_t nodeId);
    PropertyMap getEdgeProperties(std::int64_t edgeId);
    // The map of a record the caller has just read in the current view; saves
    // reading the record a second time.
    // Non-null keys: only those entries are decoded and returned.
    // A hint of prefetchSlot for the node's Property record saves finding it again.
    PropertyMap propertiesOfNode(const Node &node, const std::vector<std::string> *keys = nullptr,
                                 const SlotHint *hint = nullptr);
    PropertyMap propertiesOfEdge(const Edge &edge);
    // "out", "in" (exact, case-sensitive), anything else both lists.
    std::vector<Edge> getEdgesForNode(std::int64_t nodeId, const std::string &direction);
    // getEdgesForNode of each node, in the same order; the lists are walked side
    // by side, which is faster than one after another.
    std::vector<std::vector<Edge>> getEdgesForNodes(const std::vector<std::int64_t> &nodeIds,
                                                    const std::string &direction);
    // The requested Property records as the file holds them (pending changes are
    // not consulted), read segment by segment, on the pool when it has several
    // threads and there are several segments. Missing or inactive ones are absent.
    std::unordered_map<std::int64_t, Property> bulkLoadPropertyEntities(const std::vector<std::int64_t> &ids,
                                                                        concurrent::ThreadPool *pool);
    // A node's map with its Property record taken from preloaded (not read).
    PropertyMap getNodePropertiesWithPreload(const Node &node,
                                             const std::unordered_map<std::int64_t, Property> &preloaded,
                                             const std::vector<std::string> *keys = nullptr);

    // Transactions (DataManagerTransaction.cpp). The transaction manager begins
    // and clears the context; at rollback it calls rollbackActiveTransaction, after
    // a commit's successful save releaseDeferredFrees.
    TransactionContext &getTransactionContext() { return transactionContext_; }
    // Tells the observers the inverse of every logged change, newest first, then
    // forgets every pending change (pending writers' included) and every deferred
    // free, and empties the page pool.
    void rollbackActiveTransaction();
    // Hands the identifiers of deleted never-saved entities back to their
    // allocators; clearFlushedEntities does it after a save outside a transaction.
    void releaseDeferredFrees();
    // Statement savepoints of the active write transaction, on the writer's
    // thread. beginStatement has the pending writers write what they hold and
    // journals every pending entry the statement replaces; rollbackStatement
    // tells the observers the inverse of the statement's logged changes, has
    // the pending writers discard and reload, and puts the journaled entries
    // back, so the transaction is as it was at the mark and stays usable;
    // endStatement keeps the statement's changes.
    TransactionContext::Mark beginStatement();
    void rollbackStatement(const TransactionContext::Mark &mark);
    void endStatement();

    EntityEventDispatcher &getEventDispatcher() { return dispatcher_; }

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
    const std::shared_ptr<DeletionManager> &getDeletionManager() const { return deletionManager_; }
    const std::shared_ptr<traversal::RelationshipTraversal> &getRelationshipTraversal() const { return traversal_; }
    const std::shared_ptr<BlobChainManager> &getBlobChainManager() const { return blobChainManager_; }
    const std::shared_ptr<StateChainManager> &getStateChainManager() const { return stateChainManager_; }
    // Components holding entity changes in memory (B+tree node caches); a save
    // and a commit have them written first, a rollback has them discarded.
    const std::shared_ptr<PendingWriteRegistry> &getPendingWrites() const { return pendingWrites_; }
    // Null until the system state manager is set.
    std::shared_ptr<TokenRegistry> getTokenRegistry() const { return std::atomic_load(&tokenRegistry_); }

private:
    template <typename T>
    T loadGated(std::int64_t id);
    template <typename T, typename Next, typename Apply>
    void changeProperties(std::int64_t id, Next nextMap, Apply apply);
    // A deleted node's or edge's full map for the delete event; empty when no
    // observer listens. Throws for damaged property storage.
    template <typename T>
    PropertyMap propertiesForObservers(const T &entity);
    // The transaction context is active, or the registry is told a write
    // transaction runs.
    bool writeTransactionActive() const;
    // Throws "Cannot perform write operation in read-only transaction" on a thread
    // inside a read-only transaction.
    static void refuseReadOnly();
    // Throws when initialize has not run yet.
    void requireInitialized() const;
    // Where a stored record lies: through the hint while it holds, else from the
    // segment index and the page pool. Nullopt when no used slot holds id; a
    // null page when the segment could not be read whole (read the file).
    struct StoredRecord {
        PagePool::Page page;
        std::uint64_t segmentOffset;
        std::uint64_t slotAt; // the slot's offset within the page
    };
    template <typename T>
    std::optional<StoredRecord> storedRecord(std::int64_t id, const SlotHint *hint);
    template <typename T>
    T readFromStorage(std::int64_t id, const SlotHint *hint = nullptr);
    // getPropertyMap's read of the file.
    std::optional<PropertyMap> storedPropertyMap(std::int64_t id, const std::vector<std::string> *keys,
                                                 const SlotHint *hint);
    // The hint was found and no page was invalidated since.
    bool hintHolds(const SlotHint *hint) const;
    // The whole segment at offset from the page pool, read (and cached) on a
    // miss; null when there is no positional read handle or the read fell short.
    template <typename T>
    PagePool::Page segmentPage(std::uint64_t offset);

    std::shared_ptr<platform::FileReadStream> file_;
    FileHeader *fileHeader_;
    // Shared so that a page handed to a reader outlives its eviction.
    std::shared_ptr<PagePool> pagePool_;
    std::atomic<bool> *deletionsPending_ = nullptr;
    Allocators allocators_;
    std::shared_ptr<SegmentTracker> tracker_;
    std::shared_ptr<SegmentIndexManager> segmentIndex_;
    std::shared_ptr<BlobChainManager> blobChainManager_;
    std::shared_ptr<StateChainManager> stateChainManager_;
    std::shared_ptr<PropertyManager> propertyManager_;
    std::shared_ptr<NodeManager> nodeManager_;
    std::shared_ptr<EdgeManager> edgeManager_;
    std::shared_ptr<BlobManager> blobManager_;
    std::shared_ptr<IndexEntityManager> indexEntityManager_;
    std::shared_ptr<StateManager> stateManager_;
    std::shared_ptr<PersistenceManager> persistence_;
    std::weak_ptr<state::SystemStateManager> systemStateManager_;
    std::shared_ptr<PendingWriteRegistry> pendingWrites_;
    std::shared_ptr<TokenRegistry> tokenRegistry_;
    std::shared_ptr<StorageIO> io_;
    std::shared_ptr<DeletionManager> deletionManager_;
    std::shared_ptr<traversal::RelationshipTraversal> traversal_;
    TransactionContext transactionContext_;
    EntityEventDispatcher dispatcher_;
    PassGate passGate_;
};

} // namespace graph::storage
