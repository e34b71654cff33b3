#pragma once

#include "storage/records/Node.hpp"
#include "values/PropertyValue.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace graph::storage {
class DataManager;
namespace state {
class SystemStateManager;
}
} // namespace graph::storage

namespace graph::query::indexes {

// Keeps the node vectors of each vector index, maintained by the index manager
// from node events. This is the holding store only (node id -> vector, kept in
// memory); there is no search. Settings of index <name> live in system state
// "sys.vector.idx.<name>": "dimension" INTEGER, "metric" INTEGER (1 for "IP"
// or "Cosine", else 0). Which label:property pairs have an index is read from
// "sys.indexes". Owned by the index manager. Locking: one recursive mutex.
class VectorIndexManager {
public:
    VectorIndexManager(std::shared_ptr<storage::DataManager> dataManager,
                       std::shared_ptr<storage::state::SystemStateManager> stateManager);

    // Records the settings, replaces any index of that name with an empty one,
    // and rereads the label:property map at next use.
    void createIndex(const std::string &name, std::int32_t dimension, const std::string &metric);

    // Never throw: a value that is not a numeric list, or has the wrong
    // dimension, is logged and skipped.
    void indexNodeVectors(const Node &node, const std::string &label, const PropertyMap &properties);
    void indexNodeVectorsBatch(const std::vector<std::pair<Node, PropertyMap>> &nodes, const std::string &label);
    void removeNodeVectors(std::int64_t nodeId, const std::string &label);

    bool hasIndex(const std::string &name) const;
    // Index names mapped under label:property, "" when none.
    std::string indexFor(const std::string &label, const std::string &property) const;
    // The stored vector of a node, empty when the index or the node has none.
    std::vector<float> getVector(const std::string &name, std::int64_t nodeId) const;
    std::size_t size(const std::string &name) const;

private:
    struct Index {
        std::int32_t dimension = 0;
        bool innerProduct = false;
        std::map<std::int64_t, std::vector<float>> vectors;
    };

    // Both require mutex_ held.
    void loadMappingLocked() const;
    Index *findIndexLocked(const std::string &name) const;
    void insertLocked(const std::string &name, std::int64_t nodeId, std::vector<float> vector);

    std::shared_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<storage::state::SystemStateManager> stateManager_;
    mutable std::recursive_mutex mutex_;
    mutable bool mappingLoaded_ = false;
    // "label:property" -> index name
    mutable std::unordered_map<std::string, std::string> mapping_;
    // Indexes are loaded lazily from their settings state.
    mutable std::unordered_map<std::string, Index> indexes_;
};

} // namespace graph::query::indexes
