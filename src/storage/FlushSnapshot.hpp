#pragma once

#include "storage/DirtyEntry.hpp"
#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace graph::storage {

// The changed entities of one save, copied out of the data layer's flushing maps:
// one map per entity type from identifier to its latest change. The writer only
// reads it; the save that collected it owns it and drops it when the save ends.
// Maps have no order: whoever needs one sorts.
struct FlushSnapshot {
    template <typename T>
    using Map = std::unordered_map<std::int64_t, DirtyEntry<T>>;

    Map<Node> nodes;          // type 0
    Map<Edge> edges;          // type 1
    Map<Property> properties; // type 2
    Map<Blob> blobs;          // type 3
    Map<Index> indexes;       // type 4
    Map<State> states;        // type 5

    // The member of a record type, for code written once for all six.
    template <typename T>
    Map<T> &of();
    template <typename T>
    const Map<T> &of() const {
        return const_cast<FlushSnapshot *>(this)->of<T>();
    }

    bool empty() const {
        return nodes.empty() && edges.empty() && properties.empty() && blobs.empty() && indexes.empty() &&
               states.empty();
    }
};

template <>
inline FlushSnapshot::Map<Node> &FlushSnapshot::of<Node>() { return nodes; }
template <>
inline FlushSnapshot::Map<Edge> &FlushSnapshot::of<Edge>() { return edges; }
template <>
inline FlushSnapshot::Map<Property> &FlushSnapshot::of<Property>() { return properties; }
template <>
inline FlushSnapshot::Map<Blob> &FlushSnapshot::of<Blob>() { return blobs; }
template <>
inline FlushSnapshot::Map<Index> &FlushSnapshot::of<Index>() { return indexes; }
template <>
inline FlushSnapshot::Map<State> &FlushSnapshot::of<State>() { return states; }

// The writer's split of one snapshot member by change kind, each vector in the
// order the map yielded its entries. Entries without an image, and kinds other
// than the three, are left out.
template <typename T>
struct SaveBatch {
    std::vector<T> added;
    std::vector<T> updated;
    std::vector<T> deleted;

    bool empty() const { return added.empty() && updated.empty() && deleted.empty(); }

    static SaveBatch split(const FlushSnapshot::Map<T> &entries) {
        SaveBatch batch;
        for (const auto &[id, entry] : entries) {
            if (!entry.entity)
                continue;
            switch (entry.changeType) {
            case EntityChangeType::ADDED:
                batch.added.push_back(*entry.entity);
                break;
            case EntityChangeType::UPDATED:
                batch.updated.push_back(*entry.entity);
                break;
            case EntityChangeType::DELETED:
                batch.deleted.push_back(*entry.entity);
                break;
            default:
                break;
            }
        }
        return batch;
    }
};

} // namespace graph::storage
