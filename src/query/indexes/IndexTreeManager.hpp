#pragma once

#include "core/FlatHashMap64.hpp"
#include "query/indexes/IndexNode.hpp"
#include "query/indexes/KeyComparator.hpp"
#include "storage/data/PendingWriteRegistry.hpp"
#include "values/PropertyValue.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace graph::storage {
class DataManager;
struct CommittedSnapshot;
} // namespace graph::storage

namespace graph::query::indexes {

// B+trees over Index records mapping keys of one value type to id lists. Keeps
// no root: every call names the tree by its root id, and the calls that can move
// the root return (or update) it for the owner to store. One manager may serve
// several trees; its owner (label/property index, token registry, vector index)
// holds it by shared_ptr, which the manager requires.
//
// Write-back: decoded nodes stay in memory; changed ones are encoded and written
// through the DataManager once, when a save or commit asks (writePending), or
// when too many are held. So a long id list that grows by one id is not
// recompressed per insert, and a growing tree does not set off saves. Lookups
// of a thread inside a read-only transaction see its snapshot (the live tree
// when the snapshot predates it): they decode nodes into a second cache that
// belongs to one snapshot and one stored generation of the DataManager, and is
// dropped when either changes. Writes always work on the live state.
//
// Locking: every call enters the data layer's gate first (a compaction pass
// drops decoded nodes under this lock, inside the gate; see enterDataGate), then
// one reader/writer lock for all trees of the manager (lookups shared; insert,
// bulkInsert, remove, createRootNode, dropTree, writePending and discardPending
// exclusive), then the cache mutex (innermost, guards only the node maps; the
// registration mutex, taken once per manager, is never held with it). While
// a write holds the lock the automatic flush is deferred on its thread and runs
// once the lock and the gate are released.
class IndexTreeManager final : public storage::IPendingWriter, public std::enable_shared_from_this<IndexTreeManager> {
public:
    using KeyIdPairs = std::vector<std::pair<PropertyValue, std::int64_t>>;

    // Throws std::logic_error for a key type without a comparator.
    IndexTreeManager(const std::shared_ptr<storage::DataManager> &dataManager, std::int32_t indexType,
                     PropertyType keyType);
    // Writes what it still holds (best effort; errors are logged).
    ~IndexTreeManager() override;

    IndexTreeManager(const IndexTreeManager &) = delete;
    IndexTreeManager &operator=(const IndexTreeManager &) = delete;

    // A new empty leaf, the root of a new tree.
    std::int64_t createRootNode();
    // Ids under key in stored order; empty for root 0 or an absent key.
    std::vector<std::int64_t> find(std::int64_t rootId, const PropertyValue &key);
    // Ids of every key in [low, high], in key order; a null bound is open.
    std::vector<std::int64_t> rangeSearch(std::int64_t rootId, const PropertyValue &low, const PropertyValue &high);
    // The first limit keys in key order.
    std::vector<PropertyValue> scanKeys(std::int64_t rootId, std::uint64_t limit);
    // Returns the root afterwards (a new tree for root 0).
    std::int64_t insert(std::int64_t rootId, const PropertyValue &key, std::int64_t value);
    // Sorted, de-duplicated merge of many pairs; returns the root afterwards.
    std::int64_t bulkInsert(std::int64_t rootId, const KeyIdPairs &pairs);
    // Removes every occurrence of value under key; rootId follows a collapse.
    bool remove(std::int64_t &rootId, const PropertyValue &key, std::int64_t value);
    // Deletes every node of the tree and every chain they own.
    void dropTree(std::int64_t rootId);

    bool hasPendingWrites() const override;
    void writePending() override;
    void discardPending() override;

    std::int32_t getIndexType() const { return indexType_; }
    PropertyType getKeyType() const { return keyType_; }

    // Nodes held decoded in memory, and how many of them may be changed and not
    // yet written before the manager writes them on its own.
    static constexpr std::size_t kMaxCachedNodes = 65536;
    static constexpr std::size_t kMaxDirtyNodes = 32768;

private:
    using NodePtr = std::shared_ptr<IndexNode>;
    class WriteScope;
    class Chains;

    std::shared_ptr<storage::DataManager> data() const;

    // What the node reads of one lookup go through, worked out once for all
    // of them: the calling thread's read snapshot (null: the live tree) and,
    // under one, the data layer and its stored generation read before any node.
    struct ReadView {
        const std::shared_ptr<const storage::CommittedSnapshot> *snapshot = nullptr;
        std::shared_ptr<storage::DataManager> data;
        std::uint64_t generation = 0;
    };
    ReadView readView() const;

    // Node access (IndexTreeManager.cpp). fetch throws for a missing node,
    // tryFetch gives null. Without a view each call works out its own.
    NodePtr fetch(std::int64_t id, const ReadView *view = nullptr);
    NodePtr tryFetch(std::int64_t id);
    NodePtr load(std::int64_t id, bool required, const ReadView *view);
    // A node as the view's snapshot sees it (load under a snapshot).
    NodePtr loadForSnapshot(std::int64_t id, bool required, const ReadView &view);
    NodePtr decode(std::int64_t id, bool required, storage::DataManager *data = nullptr);
    // A child named by parent, checked to sit one level below it.
    NodePtr childOf(const IndexNode &parent, std::int64_t childId, const ReadView *view = nullptr);
    // The parent named by node, checked to be an internal node one level above.
    NodePtr parentOf(const IndexNode &node);
    NodePtr findLeaf(std::int64_t rootId, const PropertyValue &key, const ReadView *view = nullptr);
    // A new node with a freshly allocated id, held dirty; its record is added
    // through the DataManager at its first write-back.
    NodePtr createNode(std::uint8_t kind);
    // Joins the DataManager's pending writers before the live cache first holds
    // a node, read or written: a compaction pass renumbers Index records and
    // drops every decoded node through that registry, and a node kept past it
    // would be written back over whatever record now has its id.
    void registerForDiscard();
    void markDirty(const NodePtr &node);
    void deleteNode(const NodePtr &node);
    void dropChain(std::int64_t headId);
    // Requires the exclusive lock.
    void writeDirty();
    void trimCache(bool exclusive);

    // Insertion (IndexTreeInsert.cpp).
    void splitLeaf(const NodePtr &leaf, std::int64_t &root);
    void insertIntoParent(const NodePtr &left, ChildEntry separator, const NodePtr &right, std::int64_t &root);
    std::vector<KeyEntry> buildSortedEntries(const KeyIdPairs &pairs) const;
    void fillLeaf(const NodePtr &leaf, std::vector<KeyEntry> incoming, std::int64_t &root);

    // Removal (IndexTreeRemove.cpp). borrow and merge return false, changing
    // nothing, when the result would not fit a node.
    void rebalance(const NodePtr &node, std::int64_t &root);
    bool borrowFromSibling(const NodePtr &node, const NodePtr &sibling, const NodePtr &parent, std::size_t position,
                           bool fromLeft);
    bool mergeNodes(const NodePtr &left, const NodePtr &right, const NodePtr &parent, std::size_t rightPosition,
                    std::int64_t &root);

    std::weak_ptr<storage::DataManager> dataManager_;
    mutable std::shared_mutex lock_;
    // The thread holding lock_ exclusively, so a save it triggers cannot wait on it.
    std::atomic<std::thread::id> writer_{};
    std::int32_t indexType_;
    PropertyType keyType_;
    KeyComparator less_;
    std::unique_ptr<Chains> chains_;
    std::atomic<bool> registered_{false};
    std::mutex registerMutex_;

    mutable std::mutex cacheMutex_;
    std::unordered_map<std::int64_t, NodePtr> cache_;
    std::unordered_set<std::int64_t> dirty_;
    // Nodes decoded for read snapshots, never changed once cached. Valid for the
    // snapshot (compared by owner: a live weak_ptr keeps its control block from
    // being reused) and the stored generation they were read under.
    struct SnapshotNodes {
        std::weak_ptr<const storage::CommittedSnapshot> snapshot;
        std::uint64_t generation = 0;
        FlatHashMap64<NodePtr> nodes; // by node id
    };
    SnapshotNodes snapshotNodes_;
};

} // namespace graph::query::indexes
