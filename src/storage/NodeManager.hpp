#pragma once

#include "storage/BaseEntityManager.hpp"
#include "storage/records/Node.hpp"

namespace graph::storage {

// Pending changes and loads of nodes. Owned by the DataManager.
class NodeManager final : public BaseEntityManager<Node> {
public:
    using BaseEntityManager<Node>::BaseEntityManager;
};

} // namespace graph::storage
