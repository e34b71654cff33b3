#pragma once

#include <cstdint>

namespace graph {
class Node;
class Edge;
class Property;
class Blob;
class Index;
class State;
} // namespace graph

namespace graph::storage {

// Entity type numbers, used by the file header's per-type tables, segment headers,
// identifier allocators, owner fields of records and the write-ahead log.
inline constexpr std::uint32_t kNodeType = 0;
inline constexpr std::uint32_t kEdgeType = 1;
inline constexpr std::uint32_t kPropertyType = 2;
inline constexpr std::uint32_t kBlobType = 3;
inline constexpr std::uint32_t kIndexType = 4;
inline constexpr std::uint32_t kStateType = 5;

template <typename T>
inline constexpr std::uint32_t entityTypeOf = ~0u;
template <>
inline constexpr std::uint32_t entityTypeOf<Node> = kNodeType;
template <>
inline constexpr std::uint32_t entityTypeOf<Edge> = kEdgeType;
template <>
inline constexpr std::uint32_t entityTypeOf<Property> = kPropertyType;
template <>
inline constexpr std::uint32_t entityTypeOf<Blob> = kBlobType;
template <>
inline constexpr std::uint32_t entityTypeOf<Index> = kIndexType;
template <>
inline constexpr std::uint32_t entityTypeOf<State> = kStateType;

// Byte of each type's slot image (by type number) that holds its live flag,
// 1 live, 0 deleted; every image begins with its int64 id. The records' own
// byte tables draw them.
inline constexpr std::uint32_t kLiveFlagAt[6] = {85, 76, 20, 49, 50, 104};

// Where a node's or edge's property map lives (its propertyStorageType).
enum PropertyStorageKind : std::int32_t {
    kNoPropertyStorage = 0,
    kPropertyEntityStorage = 1, // propertyEntityId names one Property record
    kBlobChainStorage = 2,      // propertyEntityId names the head blob of a chain
};

} // namespace graph::storage
