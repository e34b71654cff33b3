#pragma once

#include <memory>

#include "query/optimizer/QueryStatistics.hpp"

namespace graph::storage {
class DataManager;
}
namespace graph::query::indexes {
class IndexManager;
}

namespace graph::query::optimizer {

// Figures for the rules taken from counters the store keeps current anyway
// (the id allocators), never from reading entities: a call costs the same on
// any graph, so every optimization can ask afresh. The counts are the highest
// ids handed out, an upper bound of the live entities. No per-label figures.
// Shares the managers; no lock of its own (the allocators take theirs).
class StatisticsProvider {
public:
    StatisticsProvider(std::shared_ptr<storage::DataManager> dataManager,
                       std::shared_ptr<indexes::IndexManager> indexManager);
    ~StatisticsProvider();

    QueryStatistics computeStatistics() const;

private:
    std::shared_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<indexes::IndexManager> indexManager_;
};

} // namespace graph::query::optimizer
