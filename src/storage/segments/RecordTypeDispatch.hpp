#pragma once

#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/EntityType.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"

#include <cstdint>
#include <stdexcept>
#include <type_traits>

namespace graph::storage {

// Calls fn with std::type_identity<T> for the record type T of an entity type
// number; throws std::invalid_argument "Invalid entity type" above 5.
template <typename Fn>
decltype(auto) withRecordType(std::uint32_t type, Fn &&fn) {
    switch (type) {
    case kNodeType:
        return fn(std::type_identity<Node>{});
    case kEdgeType:
        return fn(std::type_identity<Edge>{});
    case kPropertyType:
        return fn(std::type_identity<Property>{});
    case kBlobType:
        return fn(std::type_identity<Blob>{});
    case kIndexType:
        return fn(std::type_identity<Index>{});
    case kStateType:
        return fn(std::type_identity<State>{});
    default:
        throw std::invalid_argument("Invalid entity type");
    }
}

} // namespace graph::storage
