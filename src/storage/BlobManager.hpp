#pragma once

#include "storage/BaseEntityManager.hpp"
#include "storage/records/Blob.hpp"

namespace graph::storage {

// Pending changes and loads of blob chunks. Owned by the DataManager.
class BlobManager final : public BaseEntityManager<Blob> {
public:
    using BaseEntityManager<Blob>::BaseEntityManager;
};

} // namespace graph::storage
