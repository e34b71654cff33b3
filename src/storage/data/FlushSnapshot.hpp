#pragma once

#include "storage/data/EntityChangeMaps.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace graph::storage {

class PersistenceManager;

// The changed entities of one save: one map per entity type from identifier to
// its latest change. The writer only reads it; the save that collected it owns it
// and drops it when the save ends. Maps have no order: whoever needs one sorts.
//
// A collection moves the pending maps into the snapshot instead of copying them,
// and the registry keeps reading them here while the save runs. Dropped before
// the registry's clearFlushed (a failed save), the snapshot hands its entries
// back, so the next save carries them. The registry must outlive it; it can be
// neither copied nor moved, since the registry holds the maps' addresses.
struct FlushSnapshot : EntityChangeMaps {
    FlushSnapshot() = default;
    FlushSnapshot(const FlushSnapshot &) = delete;
    FlushSnapshot &operator=(const FlushSnapshot &) = delete;
    ~FlushSnapshot();

    // Set by the collection that filled the snapshot.
    PersistenceManager *lender = nullptr;
};

// The writer's split of one snapshot member by change kind, each vector in the
// order the map yielded its entries. Entries without an image, and kinds other
// than the three, are left out. The vectors point at the snapshot's images, so
// the snapshot must outlive the batch.
template <typename T>
struct SaveBatch {
    std::vector<const T *> added;
    std::vector<const T *> updated;
    std::vector<const T *> deleted;

    bool empty() const { return added.empty() && updated.empty() && deleted.empty(); }

    static SaveBatch split(const FlushSnapshot::Map<T> &entries) {
        SaveBatch batch;
        for (const auto &[id, entry] : entries) {
            if (!entry.entity)
                continue;
            switch (entry.changeType) {
            case EntityChangeType::ADDED:
                batch.added.push_back(entry.entity.get());
                break;
            case EntityChangeType::UPDATED:
                batch.updated.push_back(entry.entity.get());
                break;
            case EntityChangeType::DELETED:
                batch.deleted.push_back(entry.entity.get());
                break;
            default:
                break;
            }
        }
        return batch;
    }
};

} // namespace graph::storage
