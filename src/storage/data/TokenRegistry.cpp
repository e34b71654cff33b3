/*
 * Turns names into numeric ids and back, creating an id the first time a name is asked for.
 * Lookups by name go through an in-memory cache and then the tree, while lookups by id go through
 * a second cache and then the blob chain itself. Creating a name writes the chain first, then the
 * tree entry that points at it, then the stored root if the insert moved it, and fills the caches
 * last. A discard only raises a flag, and the next lookup acts on it by clearing both caches and
 * reloading the root before it trusts them.
 */
#include "storage/data/TokenRegistry.hpp"

#include "query/indexes/IndexTreeManager.hpp"
#include "storage/data/BlobManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/LiveReadScope.hpp"
#include "storage/data/PendingWriteRegistry.hpp"
#include "storage/state/SystemStateManager.hpp"
#include "core/WorkMeter.hpp"

#include <stdexcept>

namespace graph::storage {

// Told by the DataManager when pending changes are discarded (rollback).
class TokenRegistry::DiscardListener final : public IPendingWriter {
public:
    explicit DiscardListener(std::atomic<bool> &discarded) : discarded_(discarded) {}
    bool hasPendingWrites() const override { return false; }
    void writePending() override {}
    // Only marks the state as stale, so no registry mutex is taken and no system state is read in
    // the middle of a discard.
    void discardPending() override { discarded_.store(true); }

private:
    std::atomic<bool> &discarded_;
};

TokenRegistry::TokenRegistry(const std::shared_ptr<DataManager> &dataManager,
                             std::shared_ptr<state::SystemStateManager> systemState, std::size_t cacheCapacity)
    : dataManager_(dataManager), systemState_(std::move(systemState)),
      tree_(std::make_shared<query::indexes::IndexTreeManager>(dataManager, kTreeType, PropertyType::STRING)),
      nameCache_(cacheCapacity), idCache_(cacheCapacity) {
    if (!systemState_)
        throw std::invalid_argument("TokenRegistry needs a system state manager");
    discardListener_ = std::make_shared<DiscardListener>(discarded_);
    dataManager->getPendingWrites()->add(discardListener_);
}

TokenRegistry::~TokenRegistry() = default;

// The returned shared pointer keeps the DataManager alive while the caller uses it.
std::shared_ptr<DataManager> TokenRegistry::data() const {
    auto data = dataManager_.lock();
    if (!data)
        throw std::runtime_error("TokenRegistry used after its DataManager was closed");
    return data;
}

std::int64_t TokenRegistry::getRootId() {
    refreshIfDiscarded();
    return rootId_.load();
}

void TokenRegistry::refreshIfDiscarded() {
    if (!discarded_.load())
        return;
    LiveReadScope live;
    // This mutex is not recursive, so a caller must not already hold it; getOrCreateId therefore
    // calls cachedId before locking.
    std::lock_guard creation(creationMutex_);
    // Several threads can pass the check above; the first to get the mutex clears the flag and
    // reloads, and the others find it false and leave.
    if (!discarded_.exchange(false))
        return;
    {
        std::lock_guard lock(cacheMutex_);
        nameCache_.clear();
        idCache_.clear();
    }
    // A result of 0 means that no root is stored, as in a new database or after a rollback that
    // discarded the root.
    rootId_ = systemState_->getInt(kRootKey, kRootField, 0);
    if (rootId_ == 0) {
        rootId_ = tree_->createRootNode();
        persistRoot();
    }
}

void TokenRegistry::persistRoot() { systemState_->setInt(kRootKey, kRootField, rootId_.load(), false); }

void TokenRegistry::addToCaches(const std::string &name, std::int64_t id) {
    std::lock_guard lock(cacheMutex_);
    nameCache_.put(name, id);
    idCache_.put(id, name);
}

std::int64_t TokenRegistry::cachedId(const std::string &name) {
    refreshIfDiscarded();
    std::lock_guard lock(cacheMutex_);
    const auto cached = nameCache_.get(name);
    return cached ? *cached : 0;
}

std::int64_t TokenRegistry::findInTree(const std::string &name) {
    const auto ids = tree_->find(rootId_.load(), PropertyValue(name));
    return ids.empty() ? 0 : ids.front();
}

std::int64_t TokenRegistry::getOrCreateId(const std::string &name) {
    if (name.empty())
        return 0;
    if (const std::int64_t cached = cachedId(name); cached != 0)
        return cached;
    LiveReadScope live;
    // One creator at a time: a second caller for the same new name finds the
    // first one's entry in the tree instead of making another chain.
    std::lock_guard creation(creationMutex_);
    // The cache miss was seen before the mutex was held, so the name may have been created since.
    if (std::int64_t id = findInTree(name); id != 0) {
        addToCaches(name, id);
        return id;
    }
    const auto records = data()->getBlobManager()->createBlobChain(0, 0, name);
    if (records.empty())
        throw std::runtime_error("Blob chain creation returned no records");
    const std::int64_t id = records.front().id;
    const std::int64_t root = tree_->insert(rootId_.load(), PropertyValue(name), id);
    // New names are rare: write the tree's nodes at once, so every reader of the
    // pending changes (another registry over the same tree included) sees them.
    tree_->writePending();
    // If the root was 7 and the insert returns 9, 9 is kept and persisted; if it returns 7, system
    // state is not written.
    if (root != rootId_.load()) {
        rootId_ = root;
        persistRoot();
    }
    // Reached only once the tree holds the entry, so an exception above leaves no cached id
    // behind.
    addToCaches(name, id);
    return id;
}

std::int64_t TokenRegistry::getId(const std::string &name) {
    if (name.empty())
        return 0;
    if (const std::int64_t cached = cachedId(name); cached != 0)
        return cached;
    LiveReadScope live;
    const std::int64_t id = findInTree(name);
    if (id != 0)
        addToCaches(name, id);
    return id;
}

std::string TokenRegistry::getName(std::int64_t id) {
    if (id == 0)
        return {};
    refreshIfDiscarded();
    {
        std::lock_guard lock(cacheMutex_);
        if (auto cached = idCache_.get(id); cached && !cached->empty())
            return *cached;
    }
    std::string name;
    try {
        LiveReadScope live;
        name = data()->getBlobManager()->readBlobChain(id);
    } catch (const WorkMeter::LimitError &) {
        // Passed on, so that a reached work limit is not mistaken for an id without a name.
        throw;
    } catch (const std::exception &) {
        return {};
    }
    // An empty result is not cached, so a later call reads the chain again.
    if (!name.empty())
        addToCaches(name, id);
    return name;
}

} // namespace graph::storage
