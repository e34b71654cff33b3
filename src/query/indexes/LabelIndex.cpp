#include "query/indexes/LabelIndex.hpp"

#include "query/indexes/IndexWriteScope.hpp"
#include "storage/DataManager.hpp"
#include "storage/state/SystemStateManager.hpp"

#include <mutex>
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
    loadState();
}

void LabelIndex::ensureRoot() {
    if (rootId_ == 0)
        rootId_ = tree_->createRootNode();
}

void LabelIndex::add(std::int64_t entityId, const std::string &label) {
    IndexWriteScope scope(lock_, dataManager_.lock());
    ensureRoot();
    rootId_ = tree_->insert(rootId_, PropertyValue(label), entityId);
}

void LabelIndex::addBatch(const std::unordered_map<std::string, std::vector<std::int64_t>> &labelToIds) {
    IndexWriteScope scope(lock_, dataManager_.lock());
    ensureRoot();
    for (const auto &[label, ids] : labelToIds) {
        if (ids.empty())
            continue;
        IndexTreeManager::KeyIdPairs pairs;
        pairs.reserve(ids.size());
        const PropertyValue key(label);
        for (std::int64_t id : ids)
            pairs.emplace_back(key, id);
        rootId_ = tree_->bulkInsert(rootId_, pairs);
    }
}

void LabelIndex::remove(std::int64_t entityId, const std::string &label) {
    IndexWriteScope scope(lock_, dataManager_.lock());
    if (rootId_ != 0)
        tree_->remove(rootId_, PropertyValue(label), entityId);
}

std::vector<std::int64_t> LabelIndex::find(const std::string &label) const {
    std::shared_lock lock(lock_);
    if (rootId_ == 0)
        return {};
    return tree_->find(rootId_, PropertyValue(label));
}

void LabelIndex::clear() {
    IndexWriteScope scope(lock_, dataManager_.lock());
    if (rootId_ != 0) {
        tree_->dropTree(rootId_);
        rootId_ = 0;
    }
}

void LabelIndex::enable() {
    IndexWriteScope scope(lock_, dataManager_.lock());
    enabled_ = true;
    stateManager_->setBool(prefix_ + kConfigSuffix, kEnabledField, true, false);
}

void LabelIndex::drop() {
    IndexWriteScope scope(lock_, dataManager_.lock());
    if (rootId_ != 0) {
        tree_->dropTree(rootId_);
        rootId_ = 0;
    }
    enabled_ = false;
    stateManager_->removeState(prefix_ + kConfigSuffix);
    stateManager_->removeState(prefix_);
}

bool LabelIndex::isEnabled() const {
    std::shared_lock lock(lock_);
    return enabled_;
}

std::int64_t LabelIndex::getRootId() const {
    std::shared_lock lock(lock_);
    return rootId_;
}

void LabelIndex::saveState() const {
    {
        // A flush started by these state writes would call back into saveState.
        storage::AutoFlushDeferral deferral;
        std::shared_lock lock(lock_);
        if (rootId_ != 0)
            stateManager_->setInt(prefix_, kRootField, rootId_, false);
        if (enabled_)
            stateManager_->setBool(prefix_ + kConfigSuffix, kEnabledField, true, false);
    }
    if (auto data = dataManager_.lock())
        data->checkAutoFlush();
}

void LabelIndex::loadState() {
    std::unique_lock lock(lock_);
    rootId_ = stateManager_->getInt(prefix_, kRootField, 0);
    enabled_ = stateManager_->getBool(prefix_ + kConfigSuffix, kEnabledField, false);
    // A persisted root implies an enabled index.
    if (!enabled_ && rootId_ != 0)
        enabled_ = true;
}

} // namespace graph::query::indexes
