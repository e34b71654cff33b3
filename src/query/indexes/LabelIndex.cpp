/*
 * Files entity ids under labels in one tree and keeps that tree's root id and an enabled flag in
 * step with system state. The constructor loads both, then registers saveState as the callback
 * that persists them. Each public call goes through refreshIfDiscarded, so a rollback is noticed
 * before the root is used. Writes change the tree and report a moved root, which marks the state
 * for a later saveState; enable and drop write system state themselves. rootId_ is 0 while there
 * is no tree.
 */
#include "query/indexes/LabelIndex.hpp"

#include "query/indexes/IndexWriteScope.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/DerivedStateSync.hpp"
#include "storage/data/LiveReadScope.hpp"
#include "storage/state/SystemStateManager.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace graph::query::indexes {

namespace {
const char kRootField[] = "rootId";
const char kEnabledField[] = "enabled";
const char kConfigSuffix[] = ".config";
} // namespace

LabelIndex::LabelIndex(const std::shared_ptr<storage::DataManager> &dataManager,
                       std::shared_ptr<storage::state::SystemStateManager> stateManager, std::int32_t indexType,
                       std::string prefix)
    : dataManager_(dataManager), stateManager_(std::move(stateManager)),
      tree_(std::make_shared<IndexTreeManager>(dataManager, indexType, PropertyType::STRING)),
      prefix_(std::move(prefix)) {
    if (!stateManager_)
        throw std::invalid_argument("LabelIndex needs a system state manager");
    // No other thread can reach this object yet: the load needs no lock.
    loadStateLocked();
    if (dataManager)
        sync_ = storage::DerivedStateSync::attach(*dataManager, [this] { saveState(); });
}

// The registered callback captures this, so it has to be detached before the members go.
LabelIndex::~LabelIndex() {
    if (sync_)
        sync_->detach();
}

void LabelIndex::refreshIfDiscarded() const {
    // The first test takes no lock and keeps the usual call cheap. takeDiscarded asks again under
    // the locks, since another thread may have reloaded in between.
    if (!sync_ || !sync_->isDiscarded())
        return;
    const auto passage = enterDataGate(dataManager_.lock());
    std::lock_guard order(stateMutex_);
    std::unique_lock lock(lock_);
    // Restores what the file holds; not a change of this object's meaning.
    if (sync_->takeDiscarded())
        const_cast<LabelIndex *>(this)->loadStateLocked();
}

// A write that leaves the root in place needs no save, as the stored id still leads to the tree:
// going from 0 to 7 marks a change, staying at 7 does not.
void LabelIndex::noteRoot(std::int64_t before) {
    if (rootId_ != before && sync_)
        sync_->markChanged();
}

void LabelIndex::ensureRoot() {
    if (rootId_ == 0)
        rootId_ = tree_->createRootNode();
}

// The refresh comes before the write scope because it locks lock_ itself, and one thread must not
// take a shared_mutex twice.
void LabelIndex::add(std::int64_t entityId, const std::string &label) {
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock());
    const std::int64_t before = rootId_;
    ensureRoot();
    rootId_ = tree_->insert(rootId_, PropertyValue(label), entityId);
    noteRoot(before);
}

void LabelIndex::addBatch(const std::unordered_map<std::string, std::vector<std::int64_t>> &labelToIds) {
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock());
    const std::int64_t before = rootId_;
    ensureRoot();
    // Noted at once, so a fresh root is marked even if a later insertion throws or every id list
    // is empty.
    noteRoot(before);
    for (const auto &[label, ids] : labelToIds) {
        if (ids.empty())
            continue;
        IndexTreeManager::KeyIdPairs pairs;
        pairs.reserve(ids.size());
        const PropertyValue key(label);
        for (std::int64_t id : ids)
            pairs.emplace_back(key, id);
        const std::int64_t previous = rootId_;
        rootId_ = tree_->bulkInsert(rootId_, pairs);
        noteRoot(previous);
    }
}

void LabelIndex::remove(std::int64_t entityId, const std::string &label) {
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock());
    if (rootId_ == 0)
        return;
    const std::int64_t before = rootId_;
    tree_->remove(rootId_, PropertyValue(label), entityId);
    noteRoot(before);
}

std::vector<std::int64_t> LabelIndex::find(const std::string &label) const {
    const auto passage = enterDataGate(dataManager_.lock());
    refreshIfDiscarded();
    std::shared_lock lock(lock_);
    if (rootId_ == 0)
        return {};
    return tree_->find(rootId_, PropertyValue(label));
}

void LabelIndex::clear() {
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock());
    if (rootId_ != 0) {
        // The stored entry still names the dropped root after this; the next saveState sees root 0
        // beside a nonzero persistedRoot_ and removes it.
        tree_->dropTree(rootId_);
        rootId_ = 0;
        if (sync_)
            sync_->markChanged();
    }
}

void LabelIndex::enable() {
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock(), &stateMutex_);
    enabled_ = true;
    stateManager_->setBool(prefix_ + kConfigSuffix, kEnabledField, true, false);
}

void LabelIndex::drop() {
    refreshIfDiscarded();
    IndexWriteScope scope(lock_, dataManager_.lock(), &stateMutex_);
    if (rootId_ != 0) {
        tree_->dropTree(rootId_);
        rootId_ = 0;
    }
    enabled_ = false;
    stateManager_->removeState(prefix_ + kConfigSuffix);
    stateManager_->removeState(prefix_);
    // Keeps a later saveState from removing the entry again; with root 0 and the flag false it
    // writes nothing.
    persistedRoot_ = 0;
}

bool LabelIndex::isEnabled() const {
    refreshIfDiscarded();
    std::shared_lock lock(lock_);
    return enabled_;
}

std::int64_t LabelIndex::getRootId() const {
    refreshIfDiscarded();
    std::shared_lock lock(lock_);
    return rootId_;
}

void LabelIndex::saveState() const {
    refreshIfDiscarded();
    {
        // A flush started by these state writes would call back into saveState.
        storage::AutoFlushDeferral deferral;
        storage::LiveReadScope live;
        const auto passage = enterDataGate(dataManager_.lock());
        std::lock_guard order(stateMutex_);
        std::int64_t root = 0;
        bool enabled = false;
        {
            std::shared_lock lock(lock_);
            root = rootId_;
            enabled = enabled_;
            // A change after the copy waits for this lock and marks the state
            // changed again, for the next save.
            if (sync_)
                sync_->markSaved();
        }
        try {
            if (root != 0)
                stateManager_->setInt(prefix_, kRootField, root, false);
            else if (persistedRoot_ != 0)
                stateManager_->removeState(prefix_); // the dropped tree's root must not come back at the next load
            // Set only once the write went through; after a failure the old value still tells
            // whether there is an entry to remove.
            persistedRoot_ = root;
            if (enabled)
                stateManager_->setBool(prefix_ + kConfigSuffix, kEnabledField, true, false);
        } catch (...) {
            // markSaved has already run, so a failed write must mark the state again, or the
            // change would no longer count as pending.
            if (sync_)
                sync_->markChanged();
            throw;
        }
    }
    // Outside the block, so the deferral has ended and the state lock is released before a flush
    // may start.
    if (auto data = dataManager_.lock())
        data->checkAutoFlush();
}

void LabelIndex::loadStateLocked() {
    storage::LiveReadScope live;
    rootId_ = stateManager_->getInt(prefix_, kRootField, 0);
    persistedRoot_ = rootId_;
    enabled_ = stateManager_->getBool(prefix_ + kConfigSuffix, kEnabledField, false);
    // A persisted root implies an enabled index.
    if (!enabled_ && rootId_ != 0)
        enabled_ = true;
}

} // namespace graph::query::indexes
