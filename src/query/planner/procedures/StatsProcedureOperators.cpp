/*
 * Reports and resets the hit counters of the page pool and the index manager, and reports those of
 * the plan cache. Both operators do their work in run, which the base calls once per open.
 * ShowStatsOperator stores finished records there for row to hand out, while ResetStatsOperator
 * stores nothing and builds its one record on demand. Either manager may be null.
 */
#include "query/planner/procedures/StatsProcedureOperators.hpp"

#include "query/indexes/IndexManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/PagePool.hpp"

namespace graph::query::execution::operators {

namespace {

// The three keys must match the names ShowStatsOperator gives as its output variables.
Record statsRow(const char *category, const char *metric, PropertyValue value) {
    Record record;
    record.setValue("category", PropertyValue(std::string(category)));
    record.setValue("metric", PropertyValue(std::string(metric)));
    record.setValue("value", std::move(value));
    return record;
}

// Property integers are signed, so a count above the int64_t maximum would come out negative.
PropertyValue counterValue(uint64_t count) { return PropertyValue(static_cast<int64_t>(count)); }

PropertyValue rateValue(uint64_t part, uint64_t whole) {
    // Nothing counted yet gives 0.0 instead of a division by zero. The casts keep the fraction: 3
    // of 4 gives 0.75, where integer division would give 0.
    return PropertyValue(whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole));
}

} // namespace

ShowStatsOperator::ShowStatsOperator(std::shared_ptr<storage::DataManager> dataManager,
                                     std::shared_ptr<indexes::IndexManager> indexManager, uint64_t planCacheHits,
                                     uint64_t planCacheMisses)
    : dataManager_(std::move(dataManager)), indexManager_(std::move(indexManager)), planCacheHits_(planCacheHits),
      planCacheMisses_(planCacheMisses) {}

size_t ShowStatsOperator::run() {
    // Rows are still here if an earlier run was abandoned before release.
    rows_.clear();
    // Without a data manager or a pool the counts are 0 and the rows still appear, so the number
    // of rows does not depend on what is present.
    const storage::PagePool *pool = dataManager_ ? dataManager_->getPagePool().get() : nullptr;
    const uint64_t pageHits = pool != nullptr ? pool->hits() : 0;
    const uint64_t pageMisses = pool != nullptr ? pool->misses() : 0;
    rows_.push_back(statsRow("cache", "page_pool_hits", counterValue(pageHits)));
    rows_.push_back(statsRow("cache", "page_pool_misses", counterValue(pageMisses)));
    rows_.push_back(statsRow("cache", "page_pool_hit_rate", rateValue(pageHits, pageHits + pageMisses)));
    const uint64_t lookups = indexManager_ ? indexManager_->lookupCount.load() : 0;
    const uint64_t hits = indexManager_ ? indexManager_->hitCount.load() : 0;
    rows_.push_back(statsRow("index", "lookups", counterValue(lookups)));
    rows_.push_back(statsRow("index", "hits", counterValue(hits)));
    // lookups is already the total, so it serves as the whole by itself; the other two rates have
    // to add hits and misses first.
    rows_.push_back(statsRow("index", "hit_rate", rateValue(hits, lookups)));
    rows_.push_back(statsRow("plan_cache", "hits", counterValue(planCacheHits_)));
    rows_.push_back(statsRow("plan_cache", "misses", counterValue(planCacheMisses_)));
    rows_.push_back(statsRow("plan_cache", "hit_rate", rateValue(planCacheHits_, planCacheHits_ + planCacheMisses_)));
    return rows_.size();
}

ResetStatsOperator::ResetStatsOperator(std::shared_ptr<storage::DataManager> dataManager,
                                       std::shared_ptr<indexes::IndexManager> indexManager)
    : dataManager_(std::move(dataManager)), indexManager_(std::move(indexManager)) {}

// Reports one row even when a manager is null and there was nothing to reset for it.
size_t ResetStatsOperator::run() {
    if (dataManager_ && dataManager_->getPagePool())
        dataManager_->getPagePool()->resetCounters();
    if (indexManager_)
        indexManager_->resetStatistics();
    return 1;
}

// The index is ignored because run announces a single row, and its text is constant.
Record ResetStatsOperator::row(size_t) const {
    Record record;
    record.setValue("result", PropertyValue(std::string("Statistics reset")));
    return record;
}

} // namespace graph::query::execution::operators
