#pragma once

#include "storage/BaseEntityManager.hpp"
#include "storage/records/Edge.hpp"

namespace graph::storage {

// Pending changes and loads of edges. Owned by the DataManager.
class EdgeManager final : public BaseEntityManager<Edge> {
public:
    using BaseEntityManager<Edge>::BaseEntityManager;
};

} // namespace graph::storage
