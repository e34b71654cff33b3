#pragma once

#include "storage/BaseEntityManager.hpp"
#include "storage/records/State.hpp"

namespace graph::storage {

// Pending changes and loads of system state chunks. Owned by the DataManager.
class StateManager final : public BaseEntityManager<State> {
public:
    using BaseEntityManager<State>::BaseEntityManager;
};

} // namespace graph::storage
