#pragma once

#include "storage/BaseEntityManager.hpp"
#include "storage/records/Property.hpp"

namespace graph::storage {

// Pending changes and loads of Property entities. Owned by the DataManager.
class PropertyManager final : public BaseEntityManager<Property> {
public:
    using BaseEntityManager<Property>::BaseEntityManager;
};

} // namespace graph::storage
