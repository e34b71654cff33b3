#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "query/algorithm/GraphProjection.hpp"

namespace graph::query::algorithm {

// The named projections of one database, shared by the query planner and the
// plan converters. The mutex guards only the name map; builds and algorithm
// runs happen outside it, and a dropped projection lives on while a running
// algorithm still holds it.
class GraphProjectionManager {
public:
    // Throws std::runtime_error "Graph projection '<name>' already exists"
    // when the name is taken; the stored projection stays.
    void storeProjection(const std::string &name, std::shared_ptr<const GraphProjection> projection);
    // Throws std::runtime_error "Graph projection '<name>' not found".
    std::shared_ptr<const GraphProjection> getProjection(const std::string &name) const;
    // False when there was none under the name.
    bool dropProjection(const std::string &name);

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const GraphProjection>> projections_;
};

} // namespace graph::query::algorithm
