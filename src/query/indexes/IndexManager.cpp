// IndexManager: construction, initialize and the index commands.
#include "query/indexes/IndexManager.hpp"

#include "core/Logger.hpp"
#include "query/indexes/IndexBuilder.hpp"
#include "query/indexes/VectorIndexManager.hpp"
#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/records/EntityType.hpp"
#include "storage/segments/IDAllocator.hpp"
#include "storage/state/SystemStateManager.hpp"

#include <algorithm>
#include <stdexcept>

namespace graph::query::indexes {

namespace {

std::string joinWith(const std::vector<std::string> &names, const std::string &separator) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            joined += separator;
        joined += names[i];
    }
    return joined;
}

// Advances the schema version on entry and on exit of a command, so a plan
// converted while the command ran is never taken for current.
struct SchemaChange {
    std::atomic<std::uint64_t> &version;
    explicit SchemaChange(std::atomic<std::uint64_t> &v) : version(v) { version.fetch_add(1); }
    ~SchemaChange() { version.fetch_add(1); }
    SchemaChange(const SchemaChange &) = delete;
    SchemaChange &operator=(const SchemaChange &) = delete;
};

} // namespace

IndexManager::IndexManager(std::shared_ptr<storage::FileStorage> storage) : storage_(std::move(storage)) {
    if (!storage_)
        throw std::invalid_argument("IndexManager needs a storage");
    dataManager_ = storage_->getDataManager();
    const auto &state = storage_->getSystemStateManager();
    nodeIndexes_ =
        std::make_shared<EntityTypeIndexManager>(dataManager_, state, 1, "node.index.label", 2, "node.index.property");
    edgeIndexes_ =
        std::make_shared<EntityTypeIndexManager>(dataManager_, state, 3, "edge.index.label", 4, "edge.index.property");
    vectorIndexManager_ = std::make_shared<VectorIndexManager>(dataManager_, state);
}

// Out of line, where IndexBuilder is complete. Members then go in reverse
// declaration order: builder, vector manager, edge and node sets, DataManager,
// storage.
IndexManager::~IndexManager() = default;

void IndexManager::initialize() {
    auto self = shared_from_this();
    builder_ = std::make_unique<IndexBuilder>(*this, storage_, dataManager_);
    // A second registration would apply every event twice.
    if (!registered_) {
        storage_->addStorageEventListener(std::weak_ptr<storage::IStorageEventListener>(self));
        // The dispatcher holds its observers strongly and this object holds the
        // DataManager: a forwarder with a weak reference avoids the cycle.
        dataManager_->getEventDispatcher().registerObserver(makeObserverForwarder(self));
        registered_ = true;
    }
    bootstrapLabelIndex("node");
    bootstrapLabelIndex("edge");
    rebuildOlderCompositeIndexes();
    rebuildUnindexedPropertyKeys();
}

void IndexManager::rebuildUnindexedPropertyKeys() {
    bool rebuilt = false;
    for (const bool node : {true, false}) {
        PropertyIndex &index = *(node ? nodeIndexes_ : edgeIndexes_)->getPropertyIndex();
        const std::vector<std::string> keys = index.keysToRebuild();
        for (const std::string &key : keys) {
            Logger::info("Rebuilding the {} property index over {}: an older version left some of its values out",
                         node ? "node" : "relationship", key);
            if (!rebuilt)
                flushOutsideTransaction();
            rebuilt = true;
            if (!(node ? builder_->buildNodePropertyIndex(key) : builder_->buildEdgePropertyIndex(key)))
                throw std::runtime_error("Rebuilding the property index over " + key + " failed");
        }
        if (!keys.empty())
            index.saveState();
    }
    if (rebuilt)
        flushOutsideTransaction();
}

void IndexManager::rebuildOlderCompositeIndexes() {
    PropertyIndex &index = *nodeIndexes_->getPropertyIndex();
    const CompositeKeyLists older = index.compositeIndexesToRebuild();
    if (older.empty())
        return;
    // A tree without an index entry is no index's: it is left as it is.
    const CompositeKeyLists live = compositeKeyLists();
    bool rebuilt = false;
    for (const std::vector<std::string> &properties : older) {
        if (std::find(live.begin(), live.end(), properties) == live.end())
            continue;
        Logger::info("Rebuilding composite index over {}: its keys were written in an older form",
                     joinWith(properties, ", "));
        if (!rebuilt)
            flushOutsideTransaction();
        index.dropCompositeIndex(properties);
        index.createCompositeIndex(properties);
        populateComposite(properties);
        rebuilt = true;
    }
    if (!rebuilt)
        return;
    index.saveState();
    flushOutsideTransaction();
}

void IndexManager::bootstrapLabelIndex(const std::string &entity) {
    const bool node = entity == "node";
    EntityTypeIndexManager &indexes = node ? *nodeIndexes_ : *edgeIndexes_;
    LabelIndex &labels = *indexes.getLabelIndex();
    if (!labels.isEnabled())
        return;
    const auto &allocator = dataManager_->getIdAllocator(node ? storage::kNodeType : storage::kEdgeType);
    if (labels.getRootId() == 0 && allocator->getMaxId() > 0) {
        Logger::info(node ? "Bootstrapping Node Label Index..." : "Bootstrapping Edge Type Index...");
        flushOutsideTransaction();
        if (node)
            builder_->buildNodeLabelIndex();
        else
            builder_->buildEdgeTypeIndex();
        labels.saveState();
    }
    registerSystemIndexMetadata(node ? "node_label_idx" : "edge_type_idx", entity);
    flushOutsideTransaction();
}

void IndexManager::flushOutsideTransaction() const {
    if (dataManager_->getTransactionContext().isActive())
        return;
    storage_->flush();
}

void IndexManager::writeIndexMetadata(const IndexMetadata &metadata) const {
    storage_->getSystemStateManager()->setString(kIndexMetadataKey, metadata.name, serializeIndexMetadata(metadata),
                                                 false);
}

void IndexManager::registerSystemIndexMetadata(const std::string &name, const std::string &entity) {
    const auto entries = storage_->getSystemStateManager()->getStringMap(kIndexMetadataKey);
    if (entries.count(name))
        return;
    writeIndexMetadata({name, entity, "label", "", ""});
    Logger::info("Registered system index metadata: {}", name);
}

EntityTypeIndexManager *IndexManager::indexesFor(const std::string &entity) const {
    if (entity == "node")
        return nodeIndexes_.get();
    if (entity == "edge")
        return edgeIndexes_.get();
    return nullptr;
}

bool IndexManager::refuseTakenName(const std::unordered_map<std::string, std::string> &entries,
                                   const IndexMetadata &wanted) {
    const auto found = entries.find(wanted.name);
    if (found == entries.end())
        return false;
    const IndexMetadata existing = parseIndexMetadata(found->first, found->second);
    if (existing.entity == wanted.entity && existing.type == wanted.type && existing.label == wanted.label &&
        existing.properties == wanted.properties)
        return true;
    throw std::runtime_error(std::string("Cannot create ") + (isVectorIndexType(wanted.type) ? "vector " : "") +
                             "index '" + wanted.name + "': the name is taken by the " + describeIndex(existing));
}

IndexMetadata IndexManager::coveringIndexLocked(const std::unordered_map<std::string, std::string> &entries,
                                                const std::string &entity, const std::string &type,
                                                const std::string &keys) {
    if (keys.empty())
        return {};
    // One tree per key (per key list), so at most one entry, but files of
    // older builds may hold several over one composite tree: the first by
    // name, so the answer never depends on hashing.
    IndexMetadata covering;
    for (const auto &[name, value] : entries) {
        IndexMetadata metadata = parseIndexMetadata(name, value);
        if (metadata.entity == entity && metadata.type == type && metadata.properties == keys &&
            (covering.name.empty() || name < covering.name))
            covering = std::move(metadata);
    }
    return covering;
}

IndexMetadata IndexManager::coveringIndex(const std::string &entity, const std::vector<std::string> &keys) const {
    const storage::PassGate::Operation passage(dataManager_->getPassGate());
    std::lock_guard lock(mutex_);
    return coveringIndexLocked(storage_->getSystemStateManager()->getStringMap(kIndexMetadataKey), entity,
                               keys.size() == 1 ? "property" : "composite", joinWith(keys, ","));
}

bool IndexManager::createIndex(const std::string &name, const std::string &entity, const std::string &label,
                               const std::string &property) const {
    const storage::PassGate::Operation passage(dataManager_->getPassGate());
    std::lock_guard lock(mutex_);
    const SchemaChange change(schemaVersion_);
    const std::string indexName =
        !name.empty() ? name : "index_" + entity + "_" + label + "_" + (property.empty() ? "LABEL" : property);
    const auto entries = storage_->getSystemStateManager()->getStringMap(kIndexMetadataKey);
    const IndexMetadata wanted{indexName, entity, property.empty() ? "label" : "property", label, property};
    if (refuseTakenName(entries, wanted))
        return false;
    EntityTypeIndexManager *indexes = indexesFor(entity);
    if (!indexes)
        return false;
    // One tree per key serves every label: an unnamed request is met by it,
    // and a new name for that key cannot be had.
    if (const IndexMetadata covering = coveringIndexLocked(entries, entity, "property", property);
        !covering.name.empty()) {
        if (!name.empty())
            throw std::runtime_error("Cannot create index '" + name + "': the " + describeIndex(covering) +
                                     " already covers the key " + property + " under every " +
                                     (entity == "node" ? "label" : "type"));
        return false;
    }
    const bool node = entity == "node";
    // A key without an entry is what an earlier failed build left: its tree
    // is partial, so it is built again.
    if (!property.empty() && indexes->getPropertyIndex()->hasKey(property))
        indexes->dropIndex("property", property);
    bool created = false;
    try {
        if (property.empty()) {
            created = indexes->createLabelIndex([&] {
                flushOutsideTransaction();
                return node ? builder_->buildNodeLabelIndex() : builder_->buildEdgeTypeIndex();
            });
        } else {
            created = indexes->createPropertyIndex(property, [&] {
                flushOutsideTransaction();
                return node ? builder_->buildNodePropertyIndex(property) : builder_->buildEdgePropertyIndex(property);
            });
        }
    } catch (...) {
        // The statement's limit stopped the build part-way.
        indexes->dropIndex(wanted.type, property);
        throw;
    }
    if (!created) {
        // A partial tree would answer lookups short.
        indexes->dropIndex(wanted.type, property);
        throw std::runtime_error("Cannot create index '" + indexName + "': building it over the stored " +
                                 (node ? "nodes" : "relationships") + " failed");
    }
    writeIndexMetadata(wanted);
    flushOutsideTransaction();
    return true;
}

bool IndexManager::createCompositeIndex(const std::string &name, const std::string &entity, const std::string &label,
                                        const std::vector<std::string> &properties) {
    const storage::PassGate::Operation passage(dataManager_->getPassGate());
    std::lock_guard lock(mutex_);
    const SchemaChange change(schemaVersion_);
    const std::string indexName =
        !name.empty() ? name : "index_" + entity + "_" + label + "_composite_" + joinWith(properties, "_");
    // A key named twice adds nothing to a key list and would make a second
    // index over the same keys.
    for (auto key = properties.begin(); key != properties.end(); ++key)
        if (std::find(properties.begin(), key, *key) != key)
            throw std::runtime_error("Cannot create index '" + indexName + "': it names the key " + *key + " twice");
    const auto entries = storage_->getSystemStateManager()->getStringMap(kIndexMetadataKey);
    const std::string joined = joinWith(properties, ",");
    if (refuseTakenName(entries, {indexName, entity, "composite", label, joined}) || entity != "node")
        return false;
    // Like a property index, a composite index serves its key list under
    // every label: an unnamed request is met by it, a new name is refused.
    if (const IndexMetadata covering = coveringIndexLocked(entries, entity, "composite", joined);
        !covering.name.empty()) {
        if (!name.empty())
            throw std::runtime_error("Cannot create index '" + name + "': the " + describeIndex(covering) +
                                     " already covers the keys " + joinWith(properties, ", ") + " under every label");
        return false;
    }
    auto &propertyIndex = *nodeIndexes_->getPropertyIndex();
    // A tree without an entry is what an earlier failed build left: partial,
    // so it is built again.
    if (propertyIndex.hasCompositeIndex(properties))
        propertyIndex.dropCompositeIndex(properties);
    propertyIndex.createCompositeIndex(properties);
    try {
        populateComposite(properties);
    } catch (...) {
        // Stopped part-way (the statement's limits): a partial tree would
        // answer lookups short.
        nodeIndexes_->dropIndex("composite", joined);
        throw;
    }
    writeIndexMetadata({indexName, "node", "composite", label, joined});
    Logger::info("Created composite index: {} (Label: {}, Props: {})", indexName, label, joined);
    flushOutsideTransaction();
    return true;
}

bool IndexManager::createVectorIndex(const std::string &name, const std::string &label, const std::string &property,
                                     std::int32_t dimension, const std::string &metric) {
    const storage::PassGate::Operation passage(dataManager_->getPassGate());
    std::lock_guard lock(mutex_);
    const SchemaChange change(schemaVersion_);
    const std::string indexName = !name.empty() ? name : defaultVectorIndexName(label, property);
    const auto entries = storage_->getSystemStateManager()->getStringMap(kIndexMetadataKey);
    if (refuseTakenName(entries, {indexName, "node", "vector", label, property}))
        return false;
    // The vector manager keeps one index per label and property: a second one
    // would never be filled.
    const std::string existing = vectorIndexManager_->indexFor(label, property);
    if (!existing.empty())
        throw std::runtime_error("Vector index '" + existing + "' already indexes :" + label + "(" + property + ")");
    checkVectorData(label, property, dimension);
    vectorIndexManager_->createIndex(indexName, dimension, metric);
    writeIndexMetadata({indexName, "node", "vector", label, property});
    try {
        populateVectors(label, property);
    } catch (...) {
        // Stopped part-way (the statement's limits): the index and its entry go.
        vectorIndexManager_->dropIndex(indexName);
        storage_->getSystemStateManager()->setStringMap(kIndexMetadataKey, entries, false, false);
        throw;
    }
    Logger::info("Created vector index: {} (Label: {}, Prop: {}, Dim: {})", indexName, label, property, dimension);
    flushOutsideTransaction();
    return true;
}

bool IndexManager::dropIndexByName(const std::string &name) {
    const storage::PassGate::Operation passage(dataManager_->getPassGate());
    std::lock_guard lock(mutex_);
    const SchemaChange change(schemaVersion_);
    auto entries = storage_->getSystemStateManager()->getStringMap(kIndexMetadataKey);
    auto found = entries.find(name);
    if (found == entries.end())
        return false;
    const IndexMetadata metadata = parseIndexMetadata(name, found->second);
    if (dropGuard_)
        dropGuard_(metadata);
    EntityTypeIndexManager &indexes = metadata.entity == "node" ? *nodeIndexes_ : *edgeIndexes_;
    entries.erase(name);
    // Composite entries over the same names share one tree: it goes with the
    // last of them.
    const bool shared = metadata.type == "composite" && std::any_of(entries.begin(), entries.end(), [&](const auto &e) {
                            const IndexMetadata other = parseIndexMetadata(e.first, e.second);
                            return other.type == "composite" && other.properties == metadata.properties;
                        });
    if (isVectorIndexType(metadata.type))
        vectorIndexManager_->dropIndex(name);
    else if (!shared && !indexes.dropIndex(metadata.type, metadata.properties))
        return false;
    storage_->getSystemStateManager()->setStringMap(kIndexMetadataKey, entries, false, false);
    flushOutsideTransaction();
    return true;
}

bool IndexManager::dropIndexByLabel(const std::string &label, const std::string &property) {
    const storage::PassGate::Operation passage(dataManager_->getPassGate());
    std::lock_guard lock(mutex_);
    const SchemaChange change(schemaVersion_);
    // The short form makes property indexes, so one of those goes before a
    // vector index on the same key; among equals the first by name, so the
    // choice never depends on hashing.
    std::string chosen;
    bool chosenIsProperty = false;
    for (const auto &[name, value] : storage_->getSystemStateManager()->getStringMap(kIndexMetadataKey)) {
        const IndexMetadata metadata = parseIndexMetadata(name, value);
        if (metadata.label != label || metadata.properties != property)
            continue;
        const bool isProperty = metadata.type == "property";
        if (chosen.empty() || (isProperty && !chosenIsProperty) || (isProperty == chosenIsProperty && name < chosen)) {
            chosen = name;
            chosenIsProperty = isProperty;
        }
    }
    return !chosen.empty() && dropIndexByName(chosen);
}

std::vector<IndexInfo> IndexManager::listIndexes() const {
    const storage::PassGate::Operation passage(dataManager_->getPassGate());
    std::lock_guard lock(mutex_);
    std::vector<IndexInfo> rows;
    for (const auto &[name, value] : storage_->getSystemStateManager()->getStringMap(kIndexMetadataKey)) {
        IndexMetadata m = parseIndexMetadata(name, value);
        rows.emplace_back(std::move(m.name), std::move(m.entity), std::move(m.type), std::move(m.label),
                          std::move(m.properties));
    }
    return rows;
}

void IndexManager::setDropGuard(DropGuard guard) {
    std::lock_guard lock(mutex_);
    dropGuard_ = std::move(guard);
}

void IndexManager::resetStatistics() {
    lookupCount.store(0);
    hitCount.store(0);
}

} // namespace graph::query::indexes
