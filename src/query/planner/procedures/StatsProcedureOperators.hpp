#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/planner/procedures/ProcedureOperator.hpp"

namespace graph::storage {
class DataManager;
}
namespace graph::query::indexes {
class IndexManager;
}

namespace graph::query::execution::operators {

// Nine rows of category, metric, value: hits, misses and hit rate of the page
// cache, of the index lookups and of the plan cache. The page-cache and index
// counters are read when the rows are made, each on its own, so the rows are
// no consistent snapshot; the plan-cache counts are those handed in.
class ShowStatsOperator : public ProcedureOperator {
public:
    ShowStatsOperator(std::shared_ptr<storage::DataManager> dataManager,
                      std::shared_ptr<indexes::IndexManager> indexManager, uint64_t planCacheHits,
                      uint64_t planCacheMisses);
    std::vector<std::string> getOutputVariables() const override { return {"category", "metric", "value"}; }
    std::string toString() const override { return "ShowStats()"; }

protected:
    size_t run() override;
    Record row(size_t i) const override { return rows_[i]; }
    void release() override { rows_ = {}; }

private:
    std::shared_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<indexes::IndexManager> indexManager_;
    uint64_t planCacheHits_;
    uint64_t planCacheMisses_;
    std::vector<Record> rows_;
};

// Zeroes the page-cache and index counters (not the plan cache's); one row:
// result "Statistics reset".
class ResetStatsOperator : public ProcedureOperator {
public:
    ResetStatsOperator(std::shared_ptr<storage::DataManager> dataManager,
                       std::shared_ptr<indexes::IndexManager> indexManager);
    std::vector<std::string> getOutputVariables() const override { return {"result"}; }
    std::string toString() const override { return "ResetStats()"; }

protected:
    size_t run() override;
    Record row(size_t i) const override;

private:
    std::shared_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<indexes::IndexManager> indexManager_;
};

} // namespace graph::query::execution::operators
