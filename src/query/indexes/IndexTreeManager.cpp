// IndexTreeManager: construction, node access, write-back and lookups.
#include "query/indexes/IndexTreeManager.hpp"
#include "query/indexes/IndexTreeWriteScope.hpp"

#include "core/Logger.hpp"
#include "storage/data/AutoFlushDeferral.hpp"
#include "storage/data/BlobManager.hpp"
#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/IndexEntityManager.hpp"
#include "storage/data/LiveReadScope.hpp"
#include "storage/records/EntityType.hpp"
#include "core/WorkMeter.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

namespace graph::query::indexes {

namespace {

// Throws a runtime_error on purpose: readThroughSnapshot catches that type, so damage seen through
// a snapshot leads to one more try on the live tree before the caller hears of it.
[[noreturn]] void corruptTree(const std::string &what) { throw std::runtime_error("Corrupt index tree: " + what); }

// Runs a lookup in the thread's read-only snapshot when it has one. A snapshot
// can predate part of a tree (a root made or split after it, whose id the owner
// already holds); such a lookup is answered from the live tree instead.
template <typename Lookup>
auto readThroughSnapshot(Lookup lookup) -> decltype(lookup()) {
    // The lookup may run twice, so it must build its view and result from scratch on each call and
    // leave nothing behind when it throws. A second failure, or an exception that is not a
    // runtime_error, reaches the caller.
    if (storage::tlsReadSnapshot) {
        try {
            return lookup();
        } catch (const std::runtime_error &) {
        }
        storage::LiveReadScope live;
        return lookup();
    }
    return lookup();
}

} // namespace

// Blob chains of the tree's nodes, through the DataManager's blob manager.
class IndexTreeManager::Chains final : public ChainStore {
public:
    // Holds the DataManager weakly, so a tree does not keep closed storage alive; each call locks
    // the pointer again.
    explicit Chains(std::weak_ptr<storage::DataManager> data) : data_(std::move(data)) {}

    std::string read(std::int64_t headId) override { return blobs()->readBlobChain(headId); }
    std::int64_t create(std::int64_t ownerNodeId, const std::string &bytes) override {
        const auto records =
            blobs()->createBlobChain(ownerNodeId, static_cast<std::int32_t>(storage::kIndexType), bytes);
        // The first record is the chain's head, whose id the node's payload stores, so an empty
        // result cannot be used.
        if (records.empty())
            throw std::runtime_error("Blob chain creation returned no records");
        return records.front().id;
    }
    void remove(std::int64_t headId) override { blobs()->deleteBlobChain(headId); }

private:
    std::shared_ptr<storage::BlobManager> blobs() const {
        auto data = data_.lock();
        if (!data || !data->getBlobManager())
            throw std::runtime_error("Index tree used after its DataManager was closed");
        return data->getBlobManager();
    }

    std::weak_ptr<storage::DataManager> data_;
};

// Guards one writing call. The thread id is stored once scope_ is in place, so that writePending
// can tell a save set off by this very write from a request by another thread and does not wait
// for a lock its own thread holds.
IndexTreeManager::WriteScope::WriteScope(IndexTreeManager &manager) : manager_(manager) {
    scope_.emplace(manager.lock_, manager.data());
    manager_.writer_.store(std::this_thread::get_id());
}

IndexTreeManager::WriteScope::~WriteScope() {
    const WorkMeter::Deferral unchecked;
    // A destructor must not throw, so a failed write-back is logged. Nodes that were not written
    // stay in dirty_ and are tried again by the next write-back.
    try {
        manager_.trimCache(true);
    } catch (const std::exception &e) {
        Logger::error("Index tree write-back failed: {}", e.what());
    }
    // Cleared while scope_ is still held; done after the release, this store could wipe out the id
    // of the next writer. A default thread id equals that of no running thread.
    manager_.writer_.store(std::thread::id{});
    scope_.reset();
}

IndexTreeManager::IndexTreeManager(const std::shared_ptr<storage::DataManager> &dataManager, std::int32_t indexType,
                                   PropertyType keyType)
    : dataManager_(dataManager), indexType_(indexType), keyType_(keyType), less_(makeComparator(keyType)),
      chains_(std::make_unique<Chains>(dataManager)) {
    // A null pointer does no harm in the initializers, as it only yields empty weak pointers, so
    // checking here is early enough.
    if (!dataManager)
        throw std::invalid_argument("IndexTreeManager needs a DataManager");
}

IndexTreeManager::~IndexTreeManager() {
    // Last chance to write nodes that exist only in memory. With nothing dirty, or with the
    // storage already gone, there is nothing left to do.
    if (dirty_.empty() || dataManager_.expired())
        return;
    try {
        // The gate is entered before lock_, the same order as in the lookups, writePending and
        // discardPending; taking them the other way round in one place could deadlock.
        const auto passage = enterDataGate(dataManager_.lock());
        storage::LiveReadScope live;
        storage::AutoFlushDeferral deferral;
        std::unique_lock lock(lock_);
        writeDirty();
    } catch (const std::exception &e) {
        Logger::error("Index tree nodes could not be written on close: {}", e.what());
    }
}

// The returned pointer keeps the DataManager alive for as long as the caller holds it, so one
// result can serve a whole run of calls.
std::shared_ptr<storage::DataManager> IndexTreeManager::data() const {
    auto data = dataManager_.lock();
    if (!data)
        throw std::runtime_error("Index tree used after its DataManager was closed");
    return data;
}

IndexTreeManager::ReadView IndexTreeManager::readView() const {
    ReadView view;
    // A read-only transaction's reads see its snapshot, which the live cache
    // must not answer for. currentReadSnapshot drops an ended transaction's
    // snapshot first, so the records read after are read the same way.
    if (const auto &snapshot = storage::currentReadSnapshot()) {
        // Points at the thread's own shared_ptr and does not copy it, so a view is meant for a
        // single lookup and must not be kept longer.
        view.snapshot = &snapshot;
        view.data = data();
        // Read before any record: a save that lands meanwhile advances it,
        // and nodes, maybe decoded from older bytes, are then not kept.
        view.generation = view.data->storedGeneration();
    }
    return view;
}

// Gets a node from the cache that fits the reader: snapshot reads go to loadForSnapshot, all
// others use the live cache. Without a view the thread's snapshot is looked up on every call,
// which lookups avoid by passing one view along the whole path.
IndexTreeManager::NodePtr IndexTreeManager::load(std::int64_t id, bool required, const ReadView *view) {
    if (view == nullptr) {
        if (storage::currentReadSnapshot()) {
            const ReadView own = readView();
            return loadForSnapshot(id, required, own);
        }
    } else if (view->snapshot != nullptr) {
        return loadForSnapshot(id, required, *view);
    }
    {
        std::lock_guard lock(cacheMutex_);
        if (auto it = cache_.find(id); it != cache_.end())
            return it->second;
    }
    // Decoding reads storage and runs without the cache mutex, so two readers may decode the same
    // node at once.
    NodePtr node = decode(id, required);
    if (!node)
        return nullptr;
    // Comes before the node is cached, since discardPending has to reach this manager to empty the
    // cache again.
    registerForDiscard();
    std::lock_guard lock(cacheMutex_);
    // emplace keeps a node that another reader put in first, and that one is returned. All users
    // of an id thus share one object, which the writers rely on when they change nodes in place.
    return cache_.emplace(id, std::move(node)).first->second;
}

IndexTreeManager::NodePtr IndexTreeManager::loadForSnapshot(std::int64_t id, bool required, const ReadView &view) {
    const std::shared_ptr<const storage::CommittedSnapshot> &snapshot = *view.snapshot;
    // Compares ownership and not addresses: the held pointer keeps its control block, so a newer
    // snapshot that happens to sit at a reused address still counts as a different one.
    const auto sameSnapshot = [&] {
        return !snapshotNodes_.snapshot.owner_before(snapshot) && !snapshot.owner_before(snapshotNodes_.snapshot);
    };
    storage::DataManager *data = view.data.get();
    const std::uint64_t generation = view.generation;
    {
        std::lock_guard lock(cacheMutex_);
        // A held node is valid only for the same snapshot and the same stored generation; if
        // either differs, the node is decoded again.
        if (snapshotNodes_.generation == generation && sameSnapshot())
            if (const NodePtr *held = snapshotNodes_.nodes.find(static_cast<std::uint64_t>(id)))
                return *held;
    }
    NodePtr node = decode(id, required, data);
    if (!node)
        return nullptr;
    std::lock_guard lock(cacheMutex_);
    // The generation moved on during decoding. The node still serves this lookup but is not shared
    // with others.
    if (data->storedGeneration() != generation)
        return node;
    // Nodes of just one snapshot and generation are held at a time. A change of either, or
    // reaching the size limit, empties the whole set instead of evicting single nodes.
    if (snapshotNodes_.generation != generation || !sameSnapshot() || snapshotNodes_.nodes.size() >= kMaxCachedNodes) {
        snapshotNodes_.nodes.clear();
        snapshotNodes_.snapshot = snapshot;
        snapshotNodes_.generation = generation;
    }
    if (const NodePtr *held = snapshotNodes_.nodes.find(static_cast<std::uint64_t>(id)))
        return *held; // another reader decoded it meanwhile
    return snapshotNodes_.nodes.assign(static_cast<std::uint64_t>(id), std::move(node));
}

// Builds a new node from its record, including the keys and id lists kept in chains, and leaves
// caching to the caller. With required set, a bad link or missing record is reported as
// corruption; otherwise the result is null.
IndexTreeManager::NodePtr IndexTreeManager::decode(std::int64_t id, bool required, storage::DataManager *data) {
    if (id <= 0) {
        if (required)
            corruptTree("link to node " + std::to_string(id));
        return nullptr;
    }
    Index record = data != nullptr ? data->getIndexEntity(id) : this->data()->getIndexEntity(id);
    // A record counts as found only if it carries the requested id and is active, so a deleted
    // node is treated like a missing one.
    if (record.id != id || !record.active) {
        if (required)
            corruptTree("node " + std::to_string(id) + " is missing");
        return nullptr;
    }
    auto node = std::make_shared<IndexNode>();
    node->record = record;
    // A key of another type would reach the comparator as a wrong alternative.
    if (node->isLeaf()) {
        node->entries = IndexNodeCodec::decodeLeaf(node->record, *chains_);
        IndexNodeCodec::checkKeyTypes(node->record, node->entries, keyType_);
    } else {
        node->children = IndexNodeCodec::decodeInternal(node->record, *chains_);
        IndexNodeCodec::checkKeyTypes(node->record, node->children, keyType_);
    }
    return node;
}

IndexTreeManager::NodePtr IndexTreeManager::fetch(std::int64_t id, const ReadView *view) {
    return load(id, true, view);
}

IndexTreeManager::NodePtr IndexTreeManager::tryFetch(std::int64_t id) { return load(id, false, nullptr); }

IndexTreeManager::NodePtr IndexTreeManager::childOf(const IndexNode &parent, std::int64_t childId,
                                                    const ReadView *view) {
    // A parent at level 2 accepts only an internal child at level 1, and a parent at level 1 only
    // a leaf at level 0. Anything else is a damaged link.
    NodePtr child = fetch(childId, view);
    // Levels fall by exactly one per step, so no walk down can loop.
    if (parent.record.level == 0 || child->record.level + 1 != parent.record.level ||
        child->isLeaf() != (child->record.level == 0))
        corruptTree("node " + std::to_string(childId) + " at level " + std::to_string(child->record.level) +
                    " under node " + std::to_string(parent.id()) + " at level " + std::to_string(parent.record.level));
    return child;
}

// Only for nodes that have a parent: a root's parentId of 0 fails in fetch as a corrupt link. Used
// when a split climbs, so a wrong parent is noticed before it is changed.
IndexTreeManager::NodePtr IndexTreeManager::parentOf(const IndexNode &node) {
    NodePtr parent = fetch(node.record.parentId);
    if (parent->isLeaf() || parent->record.level != node.record.level + 1)
        corruptTree("parent " + std::to_string(parent->id()) + " of node " + std::to_string(node.id()) +
                    " is not an internal node one level up");
    return parent;
}

// Walks from the root to the one leaf whose range covers the key, whether or not the key is stored
// there. childOf makes the level drop at each step, so the loop ends.
IndexTreeManager::NodePtr IndexTreeManager::findLeaf(std::int64_t rootId, const PropertyValue &key,
                                                     const ReadView *view) {
    NodePtr node = fetch(rootId, view);
    while (!node->isLeaf()) {
        const std::int64_t child = node->findChild(key, less_);
        if (child == 0)
            corruptTree("internal node " + std::to_string(node->id()) + " has no children");
        node = childOf(*node, child, view);
    }
    return node;
}

IndexTreeManager::NodePtr IndexTreeManager::createNode(std::uint8_t kind) {
    // Only the id is taken now; the record joins the pending changes at the
    // write-back, so a growing tree does not set off saves of half-built nodes.
    auto node = std::make_shared<IndexNode>();
    node->record = Index(data()->getIndexEntityManager()->allocateId(), kind, indexType_);
    // Makes the first write-back add the record instead of updating it. Until then the node is
    // reachable only through the cache, where markDirty puts it.
    node->unsaved = true;
    markDirty(node);
    return node;
}

void IndexTreeManager::registerForDiscard() {
    // The quick check without a lock; the acquire pairs with the release store at the end. The
    // flag is read again under the mutex so that two threads cannot both register.
    if (registered_.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(registerMutex_);
    if (registered_.load(std::memory_order_relaxed))
        return;
    auto self = weak_from_this();
    if (self.expired())
        throw std::logic_error("IndexTreeManager must be owned by a shared_ptr");
    // The flag is set only after add has succeeded, so a failure here is retried by the next call.
    data()->getPendingWrites()->add(std::move(self));
    registered_.store(true, std::memory_order_release);
}

void IndexTreeManager::markDirty(const NodePtr &node) {
    // Registering comes first because it can throw, in which case the node is not marked at all.
    registerForDiscard();
    node->dirty = true;
    std::lock_guard lock(cacheMutex_);
    // Put back under its id even if it was evicted meanwhile: writeDirty finds dirty nodes through
    // cache_, and one missing there would not be written.
    cache_[node->id()] = node;
    dirty_.insert(node->id());
}

void IndexTreeManager::deleteNode(const NodePtr &node) {
    // A node never written needs no deletion record; its id stays unused.
    if (!node->unsaved) {
        Index record = node->record;
        record.active = 1;
        data()->deleteIndexEntity(record);
    }
    // Removed from both containers, so that a later write-back cannot store the deleted node
    // again.
    node->dirty = false;
    std::lock_guard lock(cacheMutex_);
    cache_.erase(node->id());
    dirty_.erase(node->id());
}

void IndexTreeManager::dropChain(std::int64_t headId) {
    if (headId != 0)
        chains_->remove(headId);
}

// Encodes and stores all dirty nodes; the caller must hold lock_ exclusively, because encoding
// changes the nodes. The list is gathered under the cache mutex, but storage is called without it.
void IndexTreeManager::writeDirty() {
    std::vector<NodePtr> nodes;
    {
        std::lock_guard lock(cacheMutex_);
        nodes.reserve(dirty_.size());
        for (std::int64_t id : dirty_)
            if (auto it = cache_.find(id); it != cache_.end())
                nodes.push_back(it->second);
    }
    // Writes in ascending id order, so the sequence does not depend on the order of the set.
    std::sort(nodes.begin(), nodes.end(), [](const NodePtr &a, const NodePtr &b) { return a->id() < b->id(); });
    auto data = this->data();
    for (const NodePtr &node : nodes) {
        // Encoding has to come before storing: it fills the record's payload and creates or
        // removes chains, whose head ids the stored record must name.
        if (node->isLeaf())
            IndexNodeCodec::encodeLeaf(node->record, node->entries, *chains_);
        else
            IndexNodeCodec::encodeInternal(node->record, node->children, *chains_);
        if (node->unsaved)
            data->addIndexEntity(node->record);
        else
            data->updateIndexEntity(node->record);
        // Cleared only after the record was accepted. If a node throws, it and those after it
        // remain dirty, while the ones before are done.
        node->unsaved = false;
        node->dirty = false;
        std::lock_guard lock(cacheMutex_);
        dirty_.erase(node->id());
    }
}

// Keeps both limits of the cache. Lookups pass false because they hold lock_ only as shared and
// must not encode nodes others may be reading.
void IndexTreeManager::trimCache(bool exclusive) {
    if (exclusive) {
        bool tooManyDirty;
        {
            std::lock_guard lock(cacheMutex_);
            tooManyDirty = dirty_.size() > kMaxDirtyNodes;
        }
        if (tooManyDirty)
            writeDirty();
    }
    std::lock_guard lock(cacheMutex_);
    if (cache_.size() <= kMaxCachedNodes)
        return;
    // Drop clean leaves first (internal nodes are few and on every path), down to
    // three quarters of the limit; a reader still holding one keeps its copy.
    const std::size_t target = kMaxCachedNodes / 4 * 3;
    // The first pass drops clean leaves, the second any clean node. Dirty nodes survive both, as
    // the cache has their only current content, so the size can stay above the target.
    for (int pass = 0; pass < 2 && cache_.size() > target; ++pass) {
        for (auto it = cache_.begin(); it != cache_.end() && cache_.size() > target;) {
            const IndexNode &node = *it->second;
            if (!node.dirty && (pass == 1 || node.isLeaf()))
                it = cache_.erase(it);
            else
                ++it;
        }
    }
}

bool IndexTreeManager::hasPendingWrites() const {
    std::lock_guard lock(cacheMutex_);
    return !dirty_.empty();
}

void IndexTreeManager::writePending() {
    // Asked from inside one of this manager's own writes (a save it set off):
    // the write is half done; its nodes go with the next save.
    if (writer_.load() == std::this_thread::get_id())
        return;
    const auto passage = enterDataGate(dataManager_.lock());
    storage::LiveReadScope live;
    storage::AutoFlushDeferral deferral;
    std::unique_lock lock(lock_);
    writeDirty();
}

// Forgets every change not yet saved. Clean nodes go too, since writeDirty may already have passed
// their changes to the DataManager as pending ones; the next load decodes from storage again.
void IndexTreeManager::discardPending() {
    const auto passage = enterDataGate(dataManager_.lock());
    std::unique_lock lock(lock_);
    std::lock_guard cacheLock(cacheMutex_);
    // Clears the mark on the nodes themselves as well, because someone may still hold a pointer to
    // one.
    for (auto &[id, node] : cache_)
        node->dirty = false;
    cache_.clear();
    dirty_.clear();
}

// The new leaf is empty and its id is valid at once, though the record may be written only later;
// until then fetch finds it in the cache.
std::int64_t IndexTreeManager::createRootNode() {
    WriteScope scope(*this);
    NodePtr root = createNode(Index::kLeaf);
    return root->id();
}

std::vector<std::int64_t> IndexTreeManager::find(std::int64_t rootId, const PropertyValue &key) {
    if (rootId == 0)
        return {};
    // Rejects a key of another type before any lock is taken. An absent tree (root 0) has answered
    // by now without looking at the type.
    less_(key, key);
    const auto passage = enterDataGate(dataManager_.lock());
    std::shared_lock lock(lock_);
    auto result = readThroughSnapshot([&] {
        const ReadView view = readView();
        const NodePtr leaf = findLeaf(rootId, key, &view);
        const KeyEntry *entry = leaf->findEntry(key, less_);
        // The ids are copied out while lock_ is held, since a writer may change the entry as soon
        // as it is released.
        return entry ? entry->values : std::vector<std::int64_t>();
    });
    trimCache(false);
    return result;
}

// Returns the ids of all keys from low to high, both included, in key order. With keys 1, 3, 5, 7
// and bounds 3 and 5 the walk starts at the leaf for 3, collects 3 and 5, and stops at 7. If low
// is above high the result is empty.
std::vector<std::int64_t> IndexTreeManager::rangeSearch(std::int64_t rootId, const PropertyValue &low,
                                                        const PropertyValue &high) {
    if (rootId == 0)
        return {};
    // A null bound leaves that side open.
    const bool openLow = low.getType() == PropertyType::NULL_TYPE;
    const bool openHigh = high.getType() == PropertyType::NULL_TYPE;
    if (!openLow && !openHigh)
        less_(low, high);
    const auto passage = enterDataGate(dataManager_.lock());
    std::shared_lock lock(lock_);
    auto result = readThroughSnapshot([&] {
        const ReadView view = readView();
        std::vector<std::int64_t> ids;
        NodePtr leaf;
        // Without a lower bound the walk starts at the leftmost leaf, reached through the first
        // child of each level.
        if (openLow) {
            leaf = fetch(rootId, &view);
            while (!leaf->isLeaf()) {
                if (leaf->children.empty())
                    corruptTree("internal node " + std::to_string(leaf->id()) + " has no children");
                leaf = childOf(*leaf, leaf->children.front().childId, &view);
            }
        } else {
            leaf = findLeaf(rootId, low, &view);
        }
        // Levels guard only the way down; links between leaves have no such order, so visited ids
        // are remembered. A chain 4, 7, 4 is reported on the second 4 instead of running forever.
        std::unordered_set<std::int64_t> visited{leaf->id()};
        while (true) {
            for (const KeyEntry &entry : leaf->entries) {
                if (!openLow && less_(entry.key, low))
                    continue;
                if (!openHigh && less_(high, entry.key))
                    return ids;
                ids.insert(ids.end(), entry.values.begin(), entry.values.end());
            }
            const std::int64_t next = leaf->record.nextLeafId;
            if (next == 0)
                return ids;
            if (!visited.insert(next).second)
                corruptTree("leaf chain returns to node " + std::to_string(next));
            leaf = fetch(next, &view);
            if (!leaf->isLeaf())
                corruptTree("leaf chain reaches internal node " + std::to_string(next));
        }
    });
    trimCache(false);
    return result;
}

// Returns up to limit keys in ascending order, from the leftmost leaf along the leaf chain. Each
// key appears once, however many ids it has.
std::vector<PropertyValue> IndexTreeManager::scanKeys(std::int64_t rootId, std::uint64_t limit) {
    if (rootId == 0 || limit == 0)
        return {};
    const auto passage = enterDataGate(dataManager_.lock());
    std::shared_lock lock(lock_);
    auto keys = readThroughSnapshot([&] {
        const ReadView view = readView();
        std::vector<PropertyValue> found;
        NodePtr node = fetch(rootId, &view);
        while (!node->isLeaf()) {
            if (node->children.empty())
                corruptTree("internal node " + std::to_string(node->id()) + " has no children");
            node = childOf(*node, node->children.front().childId, &view);
        }
        std::unordered_set<std::int64_t> visited{node->id()};
        while (true) {
            for (const KeyEntry &entry : node->entries) {
                if (found.size() >= limit)
                    return found;
                found.push_back(entry.key);
            }
            const std::int64_t next = node->record.nextLeafId;
            // Checked before following the link, so a leaf that fills the limit exactly does not
            // cause another node to be loaded.
            if (found.size() >= limit || next == 0)
                return found;
            if (!visited.insert(next).second)
                corruptTree("leaf chain returns to node " + std::to_string(next));
            node = fetch(next, &view);
            if (!node->isLeaf())
                corruptTree("leaf chain reaches internal node " + std::to_string(next));
        }
    });
    trimCache(false);
    return keys;
}

} // namespace graph::query::indexes
