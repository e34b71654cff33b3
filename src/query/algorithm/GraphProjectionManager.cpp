/*
 * Maps names to shared projections, with each call holding the one mutex for its whole body, so a
 * lookup and the change or copy that follows form one step.
 */
#include "query/algorithm/GraphProjectionManager.hpp"

#include <stdexcept>

namespace graph::query::algorithm {

void GraphProjectionManager::storeProjection(const std::string &name,
                                             std::shared_ptr<const GraphProjection> projection) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // emplace leaves a taken name's entry untouched and reports false, so the test and the insert
    // are one operation.
    if (!projections_.emplace(name, std::move(projection)).second)
        throw std::runtime_error("Graph projection '" + name + "' already exists");
}

std::shared_ptr<const GraphProjection> GraphProjectionManager::getProjection(const std::string &name) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = projections_.find(name);
    if (it == projections_.end())
        throw std::runtime_error("Graph projection '" + name + "' not found");
    return it->second;
}

bool GraphProjectionManager::dropProjection(const std::string &name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return projections_.erase(name) > 0;
}

} // namespace graph::query::algorithm
