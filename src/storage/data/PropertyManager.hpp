#pragma once

#include "storage/data/BaseEntityManager.hpp"
#include "storage/data/PagePool.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace graph::storage {

// Pending changes and loads of Property entities, and the property storage of
// nodes and edges: a map whose serialized form fits a Property record goes
// there, a larger one into a compressed blob chain. Owned by the DataManager. No
// lock: changes run inside the single writer, reads on any thread.
// The entries of map whose key is in keys; all of them for null keys.
PropertyMap selectedEntries(PropertyMap map, const std::vector<std::string> *keys);

class PropertyManager final : public BaseEntityManager<Property> {
public:
    // Bytes of a Property record's slot left for the serialized map.
    static constexpr std::size_t kMaxEntityMapSize = Property::kSlotSize - Property::kFixedSize;

    using BaseEntityManager<Property>::BaseEntityManager;

    // The entity's map (in-memory entries overlaid by the stored ones); empty
    // for a missing or inactive entity.
    PropertyMap getNodeProperties(std::int64_t nodeId);
    // The same for a record in hand (recorded or not); non-null keys keeps only
    // their entries, and of a Property record decodes no other value.
    PropertyMap propertiesOf(const Node &node, const std::vector<std::string> *keys = nullptr,
                             const SlotHint *hint = nullptr);
    PropertyMap propertiesOf(const Edge &edge);
    PropertyMap getEdgeProperties(std::int64_t edgeId);
    // Stores the current map with the given entries assigned into it, then
    // updates the entity through the DataManager. Throws "Cannot add properties
    // to non-existent or inactive: <id>".
    void addNodeProperties(std::int64_t nodeId, const PropertyMap &properties);
    void addEdgeProperties(std::int64_t edgeId, const PropertyMap &properties);
    // Removes one name from memory and storage alike; nothing (no update) when
    // the entity or the name is absent.
    void removeNodeProperty(std::int64_t nodeId, const std::string &key);
    void removeEdgeProperty(std::int64_t edgeId, const std::string &key);
    // Stores properties as the entity's whole map (names it lacks are gone)
    // in one write, and updates the entity. Throws as addNodeProperties.
    void replaceNodeProperties(std::int64_t nodeId, const PropertyMap &properties);
    void replaceEdgeProperties(std::int64_t edgeId, const PropertyMap &properties);
    // Stores the entity's in-memory map, leaving it empty: over the entity's
    // Property record when the map fits one, else in new storage after the old
    // is dropped. The entity itself is not written; the caller adds or
    // updates it.
    void storeNodeProperties(Node &node);
    void storeEdgeProperties(Edge &edge);
    // Refuses, with the blob chain's payload error, a map whose stored form
    // would be well past the chain's limit, before anything is built or
    // written for it: the check encodes and compresses it piecewise, keeping
    // neither, and stops at the limit. A map near the limit passes; the chain
    // itself decides it exactly.
    static void refuseOversizedMap(const PropertyMap &map);
    void storeNodePropertiesInBlob(Node &node, const PropertyMap &properties);
    void storeEdgePropertiesInBlob(Edge &edge, const PropertyMap &properties);
    // The map held by a property blob chain; empty when the head is gone,
    // except under a read-only transaction's snapshot, where no writer can
    // have replaced the chain: there a missing head is damage and throws.
    // Throws for a damaged chain.
    PropertyMap readPropertiesFromBlob(std::int64_t headId);
    // Deletes a Property record or blob chain named by an entity's storage
    // fields; nothing for (0, any) or (any, 0), or an already deleted target.
    void deletePropertyStorage(std::int64_t propertyEntityId, std::int32_t storageType);

private:
    // The chain's map; nullopt when its head is gone.
    std::optional<PropertyMap> blobProperties(std::int64_t headId);
    template <typename E>
    PropertyMap collectProperties(const E &entity, const std::vector<std::string> *keys = nullptr,
                                  const SlotHint *hint = nullptr);
    template <typename E>
    void addPropertiesTo(std::int64_t id, const PropertyMap &properties);
    template <typename E>
    void removePropertyOf(std::int64_t id, const std::string &key);
    template <typename E>
    void replacePropertiesOf(std::int64_t id, const PropertyMap &properties);
    // Erases key from the entity's external storage; false when it held none.
    template <typename E>
    bool eraseStored(E &entity, const std::string &key);
    template <typename E>
    void storeProperties(E &entity);
    // Writes the entity's in-memory map over the live Property record it owns,
    // keeping the record's id, and empties the map; false, with nothing
    // changed, when it has no such record or the map does not fit one. Saves
    // the delete, the new identifier and the entity's rewrite a fresh record
    // would cost.
    template <typename E>
    bool rewriteRecord(E &entity);
    template <typename E>
    void storeInBlob(E &entity, const std::string &serialized);
};

} // namespace graph::storage
