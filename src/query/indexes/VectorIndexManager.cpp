/*
 * Keeps in-memory DiskANN indexes in step with node writes. A map from label and property to index
 * name, read from the stored index metadata, decides which indexes a node's lists go to; the index
 * objects are built from their own stored metadata at first use. Public calls take a Locked first,
 * and the helpers ending in Locked rely on it. After a rollback the objects and the map are
 * dropped and read again. Between beginStatementChecks and finishStatementChecks, an unfit vector
 * is noted and judged at the end instead of failing at once.
 */
#include "query/indexes/VectorIndexManager.hpp"

#include "core/Logger.hpp"
#include "query/QueryExceptions.hpp"
#include "query/indexes/IndexMetadata.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/DerivedStateSync.hpp"
#include "storage/data/UndoScope.hpp"
#include "storage/state/SystemStateManager.hpp"
#include "vector/DiskANNIndex.hpp"
#include "vector/VectorIndexRegistry.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace graph::query::indexes {

namespace {

using vector::DiskANNIndex;
using vector::VectorIndexRegistry;

// The value must be a list, which indexedValues ensures. Integers and doubles are narrowed to
// float, so 16777217 becomes 16777216; any other item, null included, throws.
std::vector<float> numbersOf(const PropertyValue &value) {
    std::vector<float> out;
    out.reserve(value.asList().size());
    for (const PropertyValue &item : value.asList()) {
        if (item.getType() == PropertyType::INTEGER)
            out.push_back(static_cast<float>(item.asInteger()));
        else if (item.getType() == PropertyType::DOUBLE)
            out.push_back(static_cast<float>(item.asDouble()));
        else
            throw std::runtime_error("Vector index requires numeric values only");
    }
    return out;
}

// Names the index and node in an insertion failure, which fails the write.
[[noreturn]] void insertFailed(const std::string &index, std::int64_t nodeId, const std::exception &e) {
    throw std::runtime_error("Vector index '" + index + "' cannot hold node " + std::to_string(nodeId) + ": " +
                             e.what());
}

// While a rollback undoes changes the objects are dropped and the change is
// not mirrored: the undo's writes are discarded right after and the objects
// rebuilt from what is kept, so mending the graph for them (a removal costs
// about what an insertion did) would be lost work.
template <typename Indexes>
bool skipWhileUndoing(Indexes &indexes) {
    if (!storage::UndoScope::active())
        return false;
    // Clearing is enough, since getIndexLocked builds an object again from stored metadata when it
    // is next asked for.
    indexes.clear();
    return true;
}

// Used both when an index is created and when it is reopened, so the two get the same settings.
// Fields not set here keep their defaults.
DiskANNIndex::Params paramsFor(std::uint32_t dimension, vector::Metric metric) {
    DiskANNIndex::Params params;
    params.dim = dimension;
    params.metric = metric;
    return params;
}

} // namespace

VectorIndexManager::VectorIndexManager(std::shared_ptr<storage::DataManager> dataManager,
                                       std::shared_ptr<storage::state::SystemStateManager> stateManager)
    : dataManager_(std::move(dataManager)), stateManager_(std::move(stateManager)) {
    // The callback is empty because the manager does not react at the moment of a rollback;
    // syncWithStorageLocked asks for it later, under the lock. The member is used because the
    // parameter has been moved from, and it must not be null.
    rollbackSync_ = storage::DerivedStateSync::attach(*dataManager_, [] {});
}

VectorIndexManager::~VectorIndexManager() { rollbackSync_->detach(); }

// Holds the gate passage and the mutex for the object's lifetime. They are acquired in the order
// the members are declared, whatever the order of this list, and released in reverse.
VectorIndexManager::Locked::Locked(VectorIndexManager &manager)
    : passage_(manager.dataManager_->getPassGate()), lock_(manager.mutex_) {}

void VectorIndexManager::setThreadPool(concurrent::ThreadPool *pool) {
    const Locked locked(*this);
    // Kept for objects built later; those already open are given the pool in the loop.
    threadPool_ = pool;
    for (auto &[name, index] : indexes_)
        index->setThreadPool(pool);
}

concurrent::ThreadPool *VectorIndexManager::threadPool() {
    const Locked locked(*this);
    return threadPool_;
}

void VectorIndexManager::syncWithStorageLocked() {
    if (!rollbackSync_->takeDiscarded())
        return;
    // The objects mirror writes that are gone; rebuild them from what was kept.
    indexes_.clear();
    // The map goes too, as the discarded writes may have created or dropped an index.
    indexMapLoaded_ = false;
}

void VectorIndexManager::createIndex(const std::string &name, std::int32_t dimension, const std::string &metric) {
    // A stored dimension of 0 is what getIndexLocked and hasIndex read as "no such index", so zero
    // must not get in here.
    if (dimension <= 0)
        throw std::runtime_error("Vector index dimension must be positive, got " + std::to_string(dimension));
    if (name.size() > VectorIndexRegistry::kMaxNameLength)
        throw std::runtime_error("Vector index name '" + name + "' is too long (at most " +
                                 std::to_string(VectorIndexRegistry::kMaxNameLength) + " characters)");
    vector::Metric parsed;
    try {
        parsed = vector::parseMetric(metric);
    } catch (const std::invalid_argument &e) {
        // Turned into a runtime_error so that a bad metric reaches the caller as the same type as
        // a bad dimension or name.
        throw std::runtime_error(e.what());
    }
    const Locked locked(*this);
    syncWithStorageLocked();
    auto registry = std::make_shared<VectorIndexRegistry>(dataManager_, stateManager_, name);
    vector::VectorIndexMetadata metadata;
    metadata.dim = static_cast<std::uint32_t>(dimension);
    metadata.metric = static_cast<std::uint32_t>(parsed);
    // Once this is stored, the index exists for getIndexLocked, even if the object built below is
    // later dropped.
    registry->setMetadata(metadata);
    auto index = std::make_shared<DiskANNIndex>(std::move(registry), paramsFor(metadata.dim, parsed));
    index->setThreadPool(threadPool_);
    indexes_[name] = std::move(index);
    // The label and property of the new index come from metadata that is not written here, so the
    // map is only marked stale and read again when next needed.
    indexMapLoaded_ = false;
}

void VectorIndexManager::dropIndex(const std::string &name) {
    const Locked locked(*this);
    syncWithStorageLocked();
    // The object goes before its stored records, so no later call finds it here. A caller that
    // still holds the pointer from getIndex keeps its object alive.
    indexes_.erase(name);
    indexMapLoaded_ = false;
    VectorIndexRegistry(dataManager_, stateManager_, name).dropAll();
}

// Returns the open object, or builds and keeps one from the stored metadata. The result is null
// when nothing is stored under the name, so callers have to test it.
std::shared_ptr<DiskANNIndex> VectorIndexManager::getIndexLocked(const std::string &name) {
    syncWithStorageLocked();
    if (auto found = indexes_.find(name); found != indexes_.end())
        return found->second;
    const vector::VectorIndexMetadata stored = VectorIndexRegistry::readMetadata(*stateManager_, name);
    if (stored.dim == 0)
        return nullptr;
    auto registry = std::make_shared<VectorIndexRegistry>(dataManager_, stateManager_, name);
    auto index = std::make_shared<DiskANNIndex>(std::move(registry),
                                                paramsFor(stored.dim, vector::metricFromCode(stored.metric)));
    index->setThreadPool(threadPool_);
    indexes_[name] = index;
    return index;
}

std::shared_ptr<DiskANNIndex> VectorIndexManager::getIndex(const std::string &name) {
    const Locked locked(*this);
    return getIndexLocked(name);
}

bool VectorIndexManager::hasIndex(const std::string &name) {
    const Locked locked(*this);
    syncWithStorageLocked();
    if (indexes_.count(name))
        return true;
    try {
        return VectorIndexRegistry::readMetadata(*stateManager_, name).dim != 0;
    } catch (const std::exception &) {
        // Metadata that cannot be read counts as no index here, while getIndex lets the exception
        // through.
        return false;
    }
}

// Fills the map with entries such as "Doc:embedding" leading to the index name, leaving out index
// types that are not vector ones. It syncs first, so a rollback forces a reload.
void VectorIndexManager::loadIndexMapLocked() {
    syncWithStorageLocked();
    if (indexMapLoaded_)
        return;
    indexMap_.clear();
    for (const auto &[name, value] : stateManager_->getStringMap(kIndexMetadataKey)) {
        const IndexMetadata metadata = parseIndexMetadata(name, value);
        if (isVectorIndexType(metadata.type))
            indexMap_[metadata.label + ":" + metadata.properties] = name;
    }
    // Set last, so if an entry fails to parse, the next call starts over instead of using half a
    // map.
    indexMapLoaded_ = true;
}

std::string VectorIndexManager::indexFor(const std::string &label, const std::string &property) {
    const Locked locked(*this);
    loadIndexMapLocked();
    auto mapped = indexMap_.find(label + ":" + property);
    return mapped == indexMap_.end() ? std::string() : mapped->second;
}

std::vector<std::string> VectorIndexManager::labelNamesLocked(const Node &node) const {
    std::vector<std::string> names;
    // A label id of 0 is skipped as naming no label.
    for (const std::int64_t label : node.getLabels())
        if (label != 0)
            names.push_back(dataManager_->getTokenName(label));
    return names;
}

std::vector<std::pair<std::string, const PropertyValue *>>
VectorIndexManager::indexedValues(const std::vector<std::string> &labels, const PropertyMap &properties,
                                  bool warn) const {
    // The result points into the caller's properties, so that map must outlive it. indexMap_ must
    // already be loaded.
    std::vector<std::pair<std::string, const PropertyValue *>> out;
    if (labels.empty() || indexMap_.empty())
        return out;
    for (const std::string &label : labels) {
        for (const auto &[key, value] : properties) {
            auto mapped = indexMap_.find(label + ":" + key);
            if (mapped == indexMap_.end())
                continue;
            if (value.getType() == PropertyType::LIST) {
                // Only lists are passed on. A null is skipped silently, and another type is logged
                // if warn is set; callers turn that off for old values and for the check at
                // statement end.
                out.emplace_back(mapped->second, &value);
            } else if (warn && !value.isNull()) {
                Logger::warn("Type mismatch for {}: Expected LIST, got {}", key, valueTypeName(value.getType()));
            }
        }
    }
    return out;
}

std::vector<std::string> VectorIndexManager::indexesOfLabelsLocked(const std::vector<std::string> &labels) const {
    std::vector<std::string> names;
    for (const std::string &label : labels) {
        // The colon belongs to the prefix, so the label "Doc" matches "Doc:embedding" but not
        // "Document:embedding".
        const std::string prefix = label + ":";
        for (const auto &[labelProperty, name] : indexMap_)
            if (labelProperty.compare(0, prefix.size(), prefix) == 0)
                names.push_back(name);
    }
    return names;
}

void VectorIndexManager::insertLocked(const std::string &name, DiskANNIndex &index, std::int64_t nodeId,
                                      const PropertyValue &value) {
    std::vector<float> numbers;
    // Conversion and validation are kept apart from the insertion below, because only a value that
    // does not fit can be put off to the end of the statement. A failing insertion throws in
    // either mode.
    try {
        numbers = numbersOf(value);
        index.validate(numbers);
    } catch (const std::exception &e) {
        if (!deferring_)
            insertFailed(name, nodeId, e);
        // A later write of the statement may mend it; until then the node is
        // out, so the index never holds a vector the node no longer has.
        index.remove(nodeId);
        // The same node may be noted several times; finishStatementChecks removes the repeats.
        deferredNodes_.push_back(nodeId);
        return;
    }
    try {
        index.insert(nodeId, std::move(numbers));
    } catch (const QueryLimitException &) {
        // Passed on unchanged, so that callers can still tell a query limit from a vector the
        // index cannot hold.
        throw;
    } catch (const std::exception &e) {
        insertFailed(name, nodeId, e);
    }
}

void VectorIndexManager::indexNodeVectors(const Node &node, const PropertyMap &properties) {
    const Locked locked(*this);
    if (skipWhileUndoing(indexes_))
        return;
    loadIndexMapLocked();
    if (indexMap_.empty())
        return;
    // Each index the node's labels and lists call for gets its vector. A name in the map without
    // stored vector metadata gives a null index and is passed over.
    for (const auto &[name, value] : indexedValues(labelNamesLocked(node), properties, true))
        if (auto index = getIndexLocked(name))
            insertLocked(name, *index, node.id, *value);
}

void VectorIndexManager::updateNodeVectors(const Node &oldNode, const Node &newNode) {
    const Locked locked(*this);
    if (skipWhileUndoing(indexes_))
        return;
    loadIndexMapLocked();
    if (indexMap_.empty())
        return;
    // A label-only update may come without the maps; the stored map is then
    // the new one, and the old one is unknown.
    const PropertyMap stored =
        newNode.getProperties().empty() ? dataManager_->getNodeProperties(newNode.id) : PropertyMap();
    const PropertyMap &newProperties = newNode.getProperties().empty() ? stored : newNode.getProperties();
    // An empty old map is taken as unknown, whether it was left out or the node had no properties.
    const bool oldKnown = !oldNode.getProperties().empty();
    const std::vector<std::string> oldLabels = labelNamesLocked(oldNode);
    const auto after = indexedValues(labelNamesLocked(newNode), newProperties, true);
    const auto before = oldKnown ? indexedValues(oldLabels, oldNode.getProperties(), false)
                                 : std::vector<std::pair<std::string, const PropertyValue *>>();
    auto inAfter = [&](const std::string &name) {
        for (const auto &entry : after)
            if (entry.first == name)
                return true;
        return false;
    };
    // Collects the indexes the node has to leave, for example after losing a label or having its
    // list replaced by a number.
    std::vector<std::string> gone;
    if (oldKnown) {
        for (const auto &[name, value] : before)
            if (!inAfter(name))
                gone.push_back(name);
    } else {
        // With the old values unknown, each index of the old labels that is not called for now is
        // taken, though the node may not have been in it.
        for (const std::string &name : indexesOfLabelsLocked(oldLabels))
            if (!inAfter(name))
                gone.push_back(name);
    }
    for (const std::string &name : gone) {
        if (auto index = getIndexLocked(name))
            index->remove(oldNode.id);
    }
    for (const auto &[name, value] : after) {
        // An index names one label and key: the same name before, with the
        // same list, means the node is already in it as it is now.
        bool unchanged = false;
        // Changing only a title leaves the embedding list equal, so that index is not touched.
        // When the old values are unknown, before is empty and each entry goes to insertLocked.
        for (const auto &[oldName, oldValue] : before)
            unchanged = unchanged || (oldName == name && *oldValue == *value);
        if (auto index = unchanged ? nullptr : getIndexLocked(name))
            insertLocked(name, *index, newNode.id, *value);
    }
}

// Collects vectors per index first, then gives each index one batch. An empty onlyIndex means all
// indexes; otherwise only the named one is filled.
void VectorIndexManager::indexNodeVectorsBatch(const NodeEntries &nodes, const std::string &onlyIndex) {
    const Locked locked(*this);
    if (skipWhileUndoing(indexes_))
        return;
    loadIndexMapLocked();
    if (indexMap_.empty())
        return;
    std::map<std::string, std::vector<std::pair<std::int64_t, std::vector<float>>>> groups;
    for (const auto &[node, properties] : nodes) {
        for (const auto &[name, value] : indexedValues(labelNamesLocked(node), properties, true)) {
            if (!onlyIndex.empty() && name != onlyIndex)
                continue;
            // Looked up here only while deferring, to validate each vector singly. Otherwise the
            // batch insertion judges them and one unfit vector fails the call.
            const auto index = deferring_ ? getIndexLocked(name) : nullptr;
            std::vector<float> numbers;
            try {
                numbers = numbersOf(*value);
                if (index)
                    index->validate(numbers);
            } catch (const std::exception &e) {
                if (!deferring_)
                    insertFailed(name, node.id, e);
                // A new node, not in the index yet: judged at statement end.
                deferredNodes_.push_back(node.id);
                continue;
            }
            groups[name].emplace_back(node.id, std::move(numbers));
        }
    }
    // Runs after all nodes have been converted, so outside deferral a non-numeric value throws
    // before any index has been changed by this call.
    for (auto &[name, items] : groups) {
        auto index = getIndexLocked(name);
        if (!index)
            continue;
        try {
            index->insertBatch(std::move(items));
        } catch (const QueryLimitException &) {
            throw;
        } catch (const std::bad_alloc &) {
            // Running out of memory and query limits keep their own types; other failures are
            // wrapped with the index name.
            throw;
        } catch (const std::exception &e) {
            throw std::runtime_error("Vector index '" + name + "' batch insert failed: " + e.what());
        }
    }
}

void VectorIndexManager::removeNodeVectors(const Node &node) {
    const Locked locked(*this);
    if (skipWhileUndoing(indexes_))
        return;
    loadIndexMapLocked();
    // Goes by labels alone, so the node's properties are not needed. Removal is therefore also
    // asked of indexes where the node had no vector.
    for (const std::string &name : indexesOfLabelsLocked(labelNamesLocked(node)))
        if (auto index = getIndexLocked(name))
            index->remove(node.id);
}

// Returns true only when this call switched deferral on; the caller that got true has to finish or
// abandon it. With deferral already on, no vector index or no active transaction, it changes
// nothing and returns false.
bool VectorIndexManager::beginStatementChecks() {
    const Locked locked(*this);
    loadIndexMapLocked();
    if (deferring_ || indexMap_.empty() || !dataManager_->getTransactionContext().isActive())
        return false;
    deferredNodes_.clear();
    deferring_ = true;
    return true;
}

// Ends deferral without judging the noted nodes.
void VectorIndexManager::abandonStatementChecks() {
    const Locked locked(*this);
    deferring_ = false;
    deferredNodes_.clear();
}

// Each noted node still there goes into every index its labels and keys now
// call for; insert keeps a vector already held as it is.
void VectorIndexManager::finishStatementChecks() {
    const Locked locked(*this);
    // Switched off before the inserts below, so a vector that is still unfit now throws in
    // insertLocked instead of being noted again.
    deferring_ = false;
    std::vector<std::int64_t> ids = std::move(deferredNodes_);
    // A moved-from vector has no specified content, so it is cleared explicitly.
    deferredNodes_.clear();
    // Noted ids 7, 3, 7 become 3, 7, so each node is read and inserted once.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    loadIndexMapLocked();
    for (const std::int64_t id : ids) {
        const Node node = dataManager_->getNode(id);
        // The statement may have deleted the node after it was noted; such a node needs no vector.
        if (node.id != id || node.active == 0)
            continue;
        const PropertyMap properties = dataManager_->getNodeProperties(id);
        for (const auto &[name, value] : indexedValues(labelNamesLocked(node), properties, false))
            if (auto index = getIndexLocked(name))
                insertLocked(name, *index, id, *value);
    }
}

// Applies moved node ids, given as old to new, to each vector index. An empty map returns before
// the lock is taken.
void VectorIndexManager::renumberNodes(const std::unordered_map<std::int64_t, std::int64_t> &moves) {
    if (moves.empty())
        return;
    const Locked locked(*this);
    // The objects' registries cache tree nodes of the id map by record id,
    // which the pass may have moved: rebuilt from the file, they read afresh.
    indexes_.clear();
    loadIndexMapLocked();
    // A set, so an index reached through several label and property pairs is renumbered once. With
    // moves 5 to 3 and 3 to 2, a second pass would carry node 5 on to 2.
    std::set<std::string> names;
    for (const auto &[labelProperty, name] : indexMap_)
        names.insert(name);
    for (const std::string &name : names)
        if (auto index = getIndexLocked(name))
            index->renumber(moves);
}

} // namespace graph::query::indexes
