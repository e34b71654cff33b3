#pragma once

#include "query/indexes/EntityTypeIndexManager.hpp"
#include "query/indexes/IndexMetadata.hpp"
#include "storage/IStorageEventListener.hpp"
#include "storage/data/IEntityObserver.hpp"
#include "values/PropertyValue.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace graph::storage {
class DataManager;
class FileStorage;
} // namespace graph::storage

namespace graph::query::indexes {

class IndexBuilder;
class VectorIndexManager;

// The one entry point for creating, dropping, listing and using the indexes of
// a database: a label and a property index set per entity kind, composite and
// vector indexes, and the user-visible list of them in system state
// "sys.indexes". Owned (shared) by the query engine; kept current from entity
// events on the writing thread. Locking: `mutex_` (recursive) is held by every
// command, also while it flushes the storage; events, lookups and
// onStorageFlush take only the entity-type managers' and sub-indexes' locks, so
// a flush on another thread never waits on a command. Order: this mutex, an
// entity-type manager's mutex, the storage's flushMutex_ and listenerMutex_, a
// sub-index lock, then the storage's data locks (a sub-index writes system
// state under its lock). The event dispatcher calls observers holding no lock
// of its own, so it stays out of this order.
class IndexManager : public IEntityObserver,
                     public storage::IStorageEventListener,
                     public std::enable_shared_from_this<IndexManager> {
public:
    // Called with an entry about to be dropped; refuses the drop by throwing
    // (the exception passes out of dropIndexByName and nothing is dropped).
    // Set by the constraint manager, whose constraints need their indexes.
    using DropGuard = std::function<void(const IndexMetadata &)>;

    explicit IndexManager(std::shared_ptr<storage::FileStorage> storage);
    ~IndexManager() override;

    IndexManager(const IndexManager &) = delete;
    IndexManager &operator=(const IndexManager &) = delete;

    // Creates the builder, registers with the storage (flush listener) and the
    // DataManager (entity observer) on the first call only, and rebuilds an enabled
    // built-in label index that has no tree while entities exist, and the
    // indexes an older build left incomplete or keyed in another form. Requires
    // ownership by a shared_ptr (throws std::bad_weak_ptr otherwise).
    void initialize();

    // Commands. An empty name asks for the default name. Each returns false for
    // a request already met (an index of that name and definition, or, for an
    // unnamed property or composite index, the index over those keys whatever
    // label it was made under) and for an unknown entity, and changes nothing
    // then. A name taken by another definition, or a new name asked for keys
    // another index covers, throws std::runtime_error naming the existing
    // index; so does a failed build, which leaves no entry and no tree.
    // Outside a write transaction each ends with a storage flush, so its
    // result is saved when it returns.
    bool createIndex(const std::string &name, const std::string &entity, const std::string &label,
                     const std::string &property) const;
    bool createCompositeIndex(const std::string &name, const std::string &entity, const std::string &label,
                              const std::vector<std::string> &properties);
    bool createVectorIndex(const std::string &name, const std::string &label, const std::string &property,
                           std::int32_t dimension, const std::string &metric);
    // The drop guard, when set, sees the entry first and may throw.
    bool dropIndexByName(const std::string &name);
    bool dropIndexByLabel(const std::string &label, const std::string &property);
    std::vector<IndexInfo> listIndexes() const;
    // The index over entity's keys, which serves every label: the property
    // index of a single key, else the composite index over the keys in this
    // order; an empty name when there is none.
    IndexMetadata coveringIndex(const std::string &entity, const std::vector<std::string> &keys) const;
    // The name an unnamed CREATE VECTOR INDEX gets.
    static std::string defaultVectorIndexName(const std::string &label, const std::string &property) {
        return "vec_" + label + "_" + property;
    }
    // Advances with every command above (on entry and on exit): while it
    // stands, the set of indexes a plan was converted against is the same.
    // A rollback can take a command back without it; the data layer's stored
    // generation advances then.
    std::uint64_t schemaVersion() const { return schemaVersion_.load(std::memory_order_acquire); }

    void setDropGuard(DropGuard guard);

    // Node lookups; each counts one lookup, and one hit when not empty. Ids come
    // in index order (not sorted, no repeats removed). A property whose index
    // holds values its tree cannot hold is answered from a scan of the nodes, so
    // the answer is always exact. A null range bound is open.
    std::vector<std::int64_t> findNodeIdsByLabel(const std::string &label) const;
    std::vector<std::int64_t> findNodeIdsByProperty(const std::string &key, const PropertyValue &value) const;
    std::vector<std::int64_t> findNodeIdsByPropertyRange(const std::string &key, const PropertyValue &low,
                                                         const PropertyValue &high) const;
    std::vector<std::int64_t> findNodeIdsByCompositeIndex(const std::vector<std::string> &keys,
                                                          const std::vector<PropertyValue> &values) const;
    // Edge ids whose value of key equals value; exact like the node lookup,
    // not counted in the statistics.
    std::vector<std::int64_t> findEdgeIdsByProperty(const std::string &key, const PropertyValue &value) const;

    // entity is "node" or "edge" (byte for byte); anything else answers false.
    bool hasLabelIndex(const std::string &entity) const;
    bool hasPropertyIndex(const std::string &entity, const std::string &key) const;
    // Only "node"; the names must match a definition in order.
    bool hasCompositeIndex(const std::string &entity, const std::vector<std::string> &keys) const;

    void onNodeAdded(const Node &node) override;
    void onNodesAdded(const std::vector<Node> &nodes) override;
    void onNodeUpdated(const Node &oldNode, const Node &newNode) override;
    void onNodeDeleted(const Node &node) override;
    void onEdgeAdded(const Edge &edge) override;
    void onEdgesAdded(const std::vector<Edge> &edges) override;
    void onEdgeUpdated(const Edge &oldEdge, const Edge &newEdge) override;
    void onEdgeDeleted(const Edge &edge) override;
    void onStateUpdated(const State &oldState, const State &newState) override;

    // Writes the sub-indexes' roots and definitions into system state; called by
    // the storage at the start of every flush.
    void onStorageFlush() override;
    // Files every moved node and edge under its new id in place of its old
    // one, in every index (label, property, composite, vector).
    void onEntitiesRenumbered(const storage::RenumberedEntities &renumbered) override;

    const std::shared_ptr<EntityTypeIndexManager> &getNodeIndexes() const { return nodeIndexes_; }
    const std::shared_ptr<EntityTypeIndexManager> &getEdgeIndexes() const { return edgeIndexes_; }
    const std::shared_ptr<VectorIndexManager> &getVectorIndexManager() const { return vectorIndexManager_; }
    const std::shared_ptr<storage::FileStorage> &getStorage() const { return storage_; }
    const std::shared_ptr<storage::DataManager> &getDataManager() const { return dataManager_; }

    // Statistics: both reset to 0 by resetStatistics; not persisted.
    mutable std::atomic<std::uint64_t> lookupCount{0};
    mutable std::atomic<std::uint64_t> hitCount{0};
    void resetStatistics();

private:
    // An observer that passes every event on to the index manager while it lives.
    static std::shared_ptr<IEntityObserver> makeObserverForwarder(const std::shared_ptr<IndexManager> &target);
    void registerSystemIndexMetadata(const std::string &name, const std::string &entity);
    void writeIndexMetadata(const IndexMetadata &metadata) const;
    void bootstrapLabelIndex(const std::string &entity);
    // Builds again the composite indexes whose trees an older build keyed in
    // another form (maps in hash order), once, when the file is opened.
    void rebuildOlderCompositeIndexes();
    // Builds again the property keys an older build flagged as holding values
    // it left out of their trees, once, when the file is opened.
    void rebuildUnindexedPropertyKeys();
    // Flushes the storage (before a build, and after a command so that its
    // result is saved and no later rollback discards it), except inside a
    // write transaction: its uncommitted changes must not reach the file, and
    // its commit saves the command's changes.
    void flushOutsideTransaction() const;
    EntityTypeIndexManager *indexesFor(const std::string &entity) const;

    // True when an index of wanted's name and definition exists; throws when
    // the name is taken by another definition; false when it is free.
    static bool refuseTakenName(const std::unordered_map<std::string, std::string> &entries,
                                const IndexMetadata &wanted);
    // type "property" (keys one name) or "composite" (keys joined by ',').
    static IndexMetadata coveringIndexLocked(const std::unordered_map<std::string, std::string> &entries,
                                             const std::string &entity, const std::string &type,
                                             const std::string &keys);
    using CompositeKeyLists = std::vector<std::vector<std::string>>;
    // The key lists of the composite indexes that hold trees; read once per
    // event, as reading them decodes stored state.
    CompositeKeyLists compositeKeyLists() const;
    void indexNodeComposites(const Node &node, const CompositeKeyLists &composites);
    void removeNodeComposites(const Node &node, const CompositeKeyLists &composites);

    std::vector<std::int64_t> countLookup(std::vector<std::int64_t> ids) const;

    // Every live node (edge) with its property map, pending ones included, in
    // ascending id order. Answers lookups the trees cannot answer exactly and
    // fills new indexes; each entity ticks the statement's guard.
    void forEachNode(const std::function<void(const Node &, const PropertyMap &)> &visit) const;
    void forEachEdge(const std::function<void(const Edge &, const PropertyMap &)> &visit) const;
    // Fills a new composite (vector) index from the nodes that exist.
    void populateComposite(const std::vector<std::string> &properties);
    void populateVectors(const std::string &label, const std::string &property);
    // Throws std::runtime_error when a node the index would hold has a vector
    // of another length or with values that are not numbers.
    void checkVectorData(const std::string &label, const std::string &property, std::int32_t dimension) const;

    std::shared_ptr<storage::FileStorage> storage_;
    std::shared_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<EntityTypeIndexManager> nodeIndexes_;
    std::shared_ptr<EntityTypeIndexManager> edgeIndexes_;
    std::shared_ptr<VectorIndexManager> vectorIndexManager_;
    std::unique_ptr<IndexBuilder> builder_;
    mutable std::recursive_mutex mutex_;
    DropGuard dropGuard_;
    bool registered_ = false;
    mutable std::atomic<std::uint64_t> schemaVersion_{0};
};

} // namespace graph::query::indexes
