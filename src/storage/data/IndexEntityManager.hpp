#pragma once

#include "storage/data/BaseEntityManager.hpp"
#include "storage/records/Index.hpp"

namespace graph::storage {

// Pending changes and loads of B+tree node records. Owned by the DataManager.
class IndexEntityManager final : public BaseEntityManager<Index> {
public:
    using BaseEntityManager<Index>::BaseEntityManager;
};

} // namespace graph::storage
