#include "storage/data/PropertyManager.hpp"

#include "query/QueryGuard.hpp"
#include "storage/data/BlobChainManager.hpp"
#include "storage/data/BlobManager.hpp"
#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/format/Compression.hpp"
#include "storage/format/PropertyMapSerialization.hpp"
#include "core/WorkMeter.hpp"

#include <algorithm>
#include <memory>
#include <ostream>
#include <streambuf>
#include <stdexcept>
#include <utility>

namespace graph::storage {

namespace {

// What differs between the node and the edge form of each operation.
template <typename E>
struct Owner;

template <>
struct Owner<Node> {
    static constexpr std::int32_t kType = 0;
    static constexpr const char *kName = "node";
    static Node load(DataManager &dm, std::int64_t id) { return dm.getNode(id); }
    static void update(DataManager &dm, Node &node) { dm.updateNode(node); }
};

template <>
struct Owner<Edge> {
    static constexpr std::int32_t kType = 1;
    static constexpr const char *kName = "relationship";
    static Edge load(DataManager &dm, std::int64_t id) { return dm.getEdge(id); }
    static void update(DataManager &dm, Edge &edge) { dm.updateEdge(edge); }
};

template <typename E>
bool live(const E &entity) {
    return entity.id != 0 && entity.active;
}

// A live record names storage that is not there. Under a read-only
// transaction's committed snapshot no writer runs, so that is damage, never an
// empty map; elsewhere a reader may see the entity just before a writer
// replaced its storage, and the storage contributes nothing.
template <typename E>
void checkNotMissing(const E &entity, const char *storage) {
    if (currentReadSnapshot())
        throw std::runtime_error(std::string("Corrupted data: ") + Owner<E>::kName + " " + std::to_string(entity.id) +
                                 " names " + storage + " " + std::to_string(entity.propertyEntityId) +
                                 ", which is missing");
}

void assignInto(PropertyMap &target, const PropertyMap &entries) {
    for (const auto &[key, value] : entries)
        target.insert_or_assign(key, value);
}

} // namespace

PropertyMap selectedEntries(PropertyMap map, const std::vector<std::string> *keys) {
    if (keys != nullptr)
        std::erase_if(map, [keys](const auto &entry) {
            return std::find(keys->begin(), keys->end(), entry.first) == keys->end();
        });
    return map;
}

template <typename E>
PropertyMap PropertyManager::collectProperties(const E &entity, const std::vector<std::string> *keys,
                                               const SlotHint *hint) {
    if (!live(entity))
        return {};
    PropertyMap result = selectedEntries(entity.getProperties(), keys);
    if (entity.propertyEntityId == 0)
        return result;
    if (entity.propertyStorageType == kPropertyEntityStorage) {
        auto stored = dataManager_->getPropertyMap(entity.propertyEntityId, keys, hint);
        if (!stored)
            checkNotMissing(entity, "property record");
        else if (result.empty())
            result = std::move(*stored);
        else
            assignInto(result, *stored);
    } else if (entity.propertyStorageType == kBlobChainStorage) {
        std::optional<PropertyMap> stored = blobProperties(entity.propertyEntityId);
        if (!stored)
            checkNotMissing(entity, "property blob chain");
        else
            assignInto(result, selectedEntries(std::move(*stored), keys));
    }
    return result;
}

template <typename E>
void PropertyManager::addPropertiesTo(std::int64_t id, const PropertyMap &properties) {
    E entity = Owner<E>::load(*dataManager_, id);
    if (!live(entity))
        throw std::runtime_error("Cannot add properties to non-existent or inactive: " + std::to_string(id));
    // The stored map is replaced whole, so it is built from everything the entity
    // holds now with the new entries assigned over it.
    PropertyMap merged = collectProperties(entity);
    assignInto(merged, properties);
    entity.setProperties(std::move(merged));
    storeProperties(entity);
    Owner<E>::update(*dataManager_, entity);
}

template <typename E>
void PropertyManager::replacePropertiesOf(std::int64_t id, const PropertyMap &properties) {
    E entity = Owner<E>::load(*dataManager_, id);
    if (!live(entity))
        throw std::runtime_error("Cannot add properties to non-existent or inactive: " + std::to_string(id));
    // The old storage and any in-memory map of a pending image go together.
    const bool heldInMemory = !std::as_const(entity).getProperties().empty();
    const std::int64_t storageId = entity.propertyEntityId;
    const std::int32_t storageType = entity.propertyStorageType;
    entity.setProperties(properties);
    storeProperties(entity);
    // A map written over the entity's own record leaves the entity as it was.
    if (heldInMemory || entity.propertyEntityId != storageId || entity.propertyStorageType != storageType)
        Owner<E>::update(*dataManager_, entity);
}

template <typename E>
bool PropertyManager::eraseStored(E &entity, const std::string &key) {
    if (entity.propertyEntityId == 0)
        return false;
    if (entity.propertyStorageType == kPropertyEntityStorage) {
        Property stored = dataManager_->getPropertyEntity(entity.propertyEntityId);
        if (stored.id == 0 || !stored.erase(key))
            return false;
        if (stored.empty()) {
            dataManager_->deletePropertyEntity(stored);
            entity.setPropertyStorage(0, kNoPropertyStorage);
        } else {
            dataManager_->updatePropertyEntity(stored);
        }
        return true;
    }
    if (entity.propertyStorageType == kBlobChainStorage) {
        PropertyMap remaining = readPropertiesFromBlob(entity.propertyEntityId);
        if (remaining.erase(key) == 0)
            return false;
        const auto &blobs = dataManager_->getBlobManager();
        blobs->deleteBlobChain(entity.propertyEntityId);
        entity.setPropertyStorage(0, kNoPropertyStorage);
        if (!remaining.empty()) {
            const auto records = blobs->createBlobChain(entity.id, Owner<E>::kType, serializePropertyMap(remaining));
            entity.setPropertyStorage(records.front().id, kBlobChainStorage);
        }
        return true;
    }
    return false;
}

template <typename E>
void PropertyManager::removePropertyOf(std::int64_t id, const std::string &key) {
    E entity = Owner<E>::load(*dataManager_, id);
    if (!live(entity))
        return;
    // A pending image may carry the name in memory as well as in its storage;
    // both go, or the stored value would show through again on the next read.
    const bool inMemory = entity.getProperties().erase(key) != 0;
    const bool stored = eraseStored(entity, key);
    if (inMemory || stored)
        Owner<E>::update(*dataManager_, entity);
}

template <typename E>
void PropertyManager::storeProperties(E &entity) {
    if (rewriteRecord(entity))
        return;
    deletePropertyStorage(entity.propertyEntityId, entity.propertyStorageType);
    entity.setPropertyStorage(0, kNoPropertyStorage);
    if (std::as_const(entity).getProperties().empty())
        return;

    // The record holds the map in its stored form, encoded once here; the choice
    // rests on that exact size, type tags included: an estimate could put a map
    // into a record longer than its slot.
    Property record;
    record.ownerEntityId = entity.id;
    record.ownerEntityType = Owner<E>::kType;
    record.active = 1;
    record.setProperties(std::as_const(entity).getProperties());
    query::QueryGuard::workCurrent(record.encoded().size());
    if (record.encoded().size() > kMaxEntityMapSize) {
        storeInBlob(entity, record.encoded());
        return;
    }
    const std::int64_t recordId = addTaking(record);
    // Freed at once, so a bulk load's next maps reuse the memory instead of
    // touching new pages.
    entity.setProperties({});
    entity.setPropertyStorage(recordId, kPropertyEntityStorage);
}

template <typename E>
bool PropertyManager::rewriteRecord(E &entity) {
    const PropertyMap &map = std::as_const(entity).getProperties();
    if (map.empty() || entity.propertyEntityId == 0 || entity.propertyStorageType != kPropertyEntityStorage)
        return false;
    Property record = dataManager_->getPropertyEntity(entity.propertyEntityId);
    if (record.id == 0 || !record.active || record.ownerEntityId != entity.id ||
        record.ownerEntityType != Owner<E>::kType)
        return false;
    record.setProperties(map);
    // A map too large for the slot goes on to storeProperties, which counts its encoding.
    if (record.encoded().size() > kMaxEntityMapSize)
        return false;
    dataManager_->updatePropertyEntity(record);
    entity.setProperties({});
    return true;
}

template <typename E>
void PropertyManager::storeInBlob(E &entity, const std::string &serialized) {
    const auto records = dataManager_->getBlobManager()->createBlobChain(entity.id, Owner<E>::kType, serialized);
    entity.setPropertyStorage(records.front().id, kBlobChainStorage);
    entity.setProperties({});
}

namespace {

struct CountPassedLimit {};

// Hands what an ostream writes to a counter in large pieces; throws (through
// the stream, which must rethrow on badbit) once the count passed its limit,
// so the encoding stops there.
class CountingBuffer final : public std::streambuf {
public:
    explicit CountingBuffer(CompressedLengthCounter &counter)
        : counter_(counter), buffer_(std::make_unique<char[]>(kSize)) {
        setp(buffer_.get(), buffer_.get() + kSize);
    }
    void drain() {
        const auto size = static_cast<std::size_t>(pptr() - pbase());
        query::QueryGuard::workCurrent(size);
        counter_.add(pbase(), size);
        setp(buffer_.get(), buffer_.get() + kSize);
        if (counter_.exceeded())
            throw CountPassedLimit{};
    }

protected:
    int_type overflow(int_type ch) override {
        drain();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }

private:
    // On the heap: a host thread's stack may be small.
    static constexpr std::size_t kSize = 1 << 16;
    CompressedLengthCounter &counter_;
    std::unique_ptr<char[]> buffer_;
};

} // namespace

void PropertyManager::refuseOversizedMap(const PropertyMap &map) {
    constexpr std::size_t kLimit = BlobChainManager::kMaxPayloadSize;
    // The encoded form is at most twice the estimate and compression adds at
    // most a few bytes per KiB: a map this small always fits.
    std::uint64_t estimate = 4;
    for (const auto &[key, value] : map) {
        // A map of millions of entries is long work of the statement.
        query::QueryGuard::tickCurrent();
        estimate += key.size() + 8 + static_cast<std::uint64_t>(value.estimateSize());
    }
    if (estimate <= kLimit / 2 - 4096)
        return;
    // The stored map may iterate in another order than this one and compress
    // differently, so only a clear excess is refused here.
    CompressedLengthCounter counter(kLimit + kLimit / 8);
    try {
        CountingBuffer buffer(counter);
        std::ostream out(&buffer);
        out.exceptions(std::ios::badbit);
        serializePropertyMap(out, map);
        buffer.drain();
        counter.finish();
    } catch (const CountPassedLimit &) {
    }
    if (counter.exceeded())
        throw std::runtime_error(BlobChainManager::kPayloadTooLarge);
}

PropertyMap PropertyManager::getNodeProperties(std::int64_t nodeId) {
    return collectProperties(dataManager_->getNode(nodeId));
}
PropertyMap PropertyManager::propertiesOf(const Node &node, const std::vector<std::string> *keys,
                                          const SlotHint *hint) {
    return collectProperties(node, keys, hint);
}
PropertyMap PropertyManager::propertiesOf(const Edge &edge) { return collectProperties(edge); }
PropertyMap PropertyManager::getEdgeProperties(std::int64_t edgeId) {
    return collectProperties(dataManager_->getEdge(edgeId));
}

void PropertyManager::addNodeProperties(std::int64_t nodeId, const PropertyMap &properties) {
    addPropertiesTo<Node>(nodeId, properties);
}
void PropertyManager::addEdgeProperties(std::int64_t edgeId, const PropertyMap &properties) {
    addPropertiesTo<Edge>(edgeId, properties);
}

void PropertyManager::removeNodeProperty(std::int64_t nodeId, const std::string &key) {
    removePropertyOf<Node>(nodeId, key);
}
void PropertyManager::removeEdgeProperty(std::int64_t edgeId, const std::string &key) {
    removePropertyOf<Edge>(edgeId, key);
}

void PropertyManager::replaceNodeProperties(std::int64_t nodeId, const PropertyMap &properties) {
    replacePropertiesOf<Node>(nodeId, properties);
}
void PropertyManager::replaceEdgeProperties(std::int64_t edgeId, const PropertyMap &properties) {
    replacePropertiesOf<Edge>(edgeId, properties);
}

void PropertyManager::storeNodeProperties(Node &node) { storeProperties(node); }
void PropertyManager::storeEdgeProperties(Edge &edge) { storeProperties(edge); }

void PropertyManager::storeNodePropertiesInBlob(Node &node, const PropertyMap &properties) {
    storeInBlob(node, serializePropertyMap(properties));
}
void PropertyManager::storeEdgePropertiesInBlob(Edge &edge, const PropertyMap &properties) {
    storeInBlob(edge, serializePropertyMap(properties));
}

PropertyMap PropertyManager::readPropertiesFromBlob(std::int64_t headId) {
    std::optional<PropertyMap> map = blobProperties(headId);
    if (!map && currentReadSnapshot())
        throw std::runtime_error("Corrupted data: property blob chain " + std::to_string(headId) + " is missing");
    return map ? std::move(*map) : PropertyMap{};
}

std::optional<PropertyMap> PropertyManager::blobProperties(std::int64_t headId) {
    // A chain that is there but damaged is reported, never read as an empty or
    // partial map.
    const Blob head = dataManager_->getBlob(headId);
    if (head.id == 0 || !head.active)
        return std::nullopt;
    try {
        return deserializePropertyMap(dataManager_->getBlobManager()->readBlobChain(headId));
    } catch (const std::bad_alloc &) {
        // Memory running out is not damage to the chain, nor is a limit.
        throw;
    } catch (const WorkMeter::LimitError &) {
        throw;
    } catch (const std::exception &e) {
        throw std::runtime_error("Property blob chain " + std::to_string(headId) + " is unreadable: " + e.what());
    }
}

void PropertyManager::deletePropertyStorage(std::int64_t propertyEntityId, std::int32_t storageType) {
    if (propertyEntityId == 0 || storageType == kNoPropertyStorage)
        return;
    if (storageType == kBlobChainStorage) {
        const Blob head = dataManager_->getBlob(propertyEntityId);
        if (head.id != 0 && head.active)
            dataManager_->getBlobManager()->deleteBlobChain(propertyEntityId);
        return;
    }
    Property record = dataManager_->getPropertyEntity(propertyEntityId);
    if (record.id != 0 && record.active)
        dataManager_->deletePropertyEntity(record);
}

} // namespace graph::storage
