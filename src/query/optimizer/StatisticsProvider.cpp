/*
 * Fills the node and edge counts from the highest ids the allocators report; labelStatistics stays
 * empty, so getLabelCount answers nodeCount for every label.
 */
#include "query/optimizer/StatisticsProvider.hpp"

#include "storage/data/DataManager.hpp"
#include "storage/records/EntityType.hpp"
#include "storage/segments/IDAllocator.hpp"

namespace graph::query::optimizer {

StatisticsProvider::StatisticsProvider(std::shared_ptr<storage::DataManager> dataManager,
                                       std::shared_ptr<indexes::IndexManager> indexManager)
    : dataManager_(std::move(dataManager)), indexManager_(std::move(indexManager)) {}

StatisticsProvider::~StatisticsProvider() = default;

QueryStatistics StatisticsProvider::computeStatistics() const {
    QueryStatistics statistics;
    // Without a store the zeros stand, and selectAccessPath then goes by its fixed preference
    // instead of by cost.
    if (!dataManager_)
        return statistics;
    statistics.nodeCount = static_cast<int64_t>(dataManager_->getIdAllocator(storage::kNodeType)->getMaxId());
    statistics.edgeCount = static_cast<int64_t>(dataManager_->getIdAllocator(storage::kEdgeType)->getMaxId());
    return statistics;
}

} // namespace graph::query::optimizer
