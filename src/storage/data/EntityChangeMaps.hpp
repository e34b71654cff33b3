#pragma once

#include "storage/data/DirtyEntry.hpp"
#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"

#include <cstdint>
#include <unordered_map>

namespace graph::storage {

// One map per entity type from identifier to its latest change: the shape shared
// by a save's flush snapshot and a commit's published snapshot.
struct EntityChangeMaps {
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
        return const_cast<EntityChangeMaps *>(this)->of<T>();
    }

    bool empty() const {
        return nodes.empty() && edges.empty() && properties.empty() && blobs.empty() && indexes.empty() &&
               states.empty();
    }
};

template <>
inline EntityChangeMaps::Map<Node> &EntityChangeMaps::of<Node>() {
    return nodes;
}
template <>
inline EntityChangeMaps::Map<Edge> &EntityChangeMaps::of<Edge>() {
    return edges;
}
template <>
inline EntityChangeMaps::Map<Property> &EntityChangeMaps::of<Property>() {
    return properties;
}
template <>
inline EntityChangeMaps::Map<Blob> &EntityChangeMaps::of<Blob>() {
    return blobs;
}
template <>
inline EntityChangeMaps::Map<Index> &EntityChangeMaps::of<Index>() {
    return indexes;
}
template <>
inline EntityChangeMaps::Map<State> &EntityChangeMaps::of<State>() {
    return states;
}

} // namespace graph::storage
