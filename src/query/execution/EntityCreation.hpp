#pragma once

#include <cstdint>
#include <vector>

#include "storage/records/Edge.hpp"
#include "storage/records/Node.hpp"
#include "values/PropertyValue.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query::execution {

// Creation of one node or edge with its properties, shared by the write
// operators and the direct creation calls of the C API. The map is on the
// entity when DataManager validates the insert, so NOT NULL, UNIQUE and NODE
// KEY constraints judge the entity as it will be stored. Null values are left
// out: a null property is an absent one. Runs on the writing thread, inside
// whatever transaction it has open.

// The map without its null-valued entries.
PropertyMap withoutNulls(PropertyMap properties);

// Throws when a map of properties to store has the empty key, a name no
// statement can write to read or remove the property (n.`` is refused).
void refuseEmptyPropertyName(const PropertyMap &properties);

// A node with labelIds in order (a 0 is skipped; a seventh label fails) and
// properties; returns it as stored, id and non-null properties set.
Node createNode(storage::DataManager &data, const std::vector<int64_t> &labelIds, PropertyMap properties);

// The node createNode would store, not yet written (id 0): for batched adds.
Node buildNode(const std::vector<int64_t> &labelIds, PropertyMap properties);

// An edge from source to target of type typeId (0: none).
Edge createEdge(storage::DataManager &data, int64_t source, int64_t target, int64_t typeId, PropertyMap properties);

} // namespace graph::query::execution
