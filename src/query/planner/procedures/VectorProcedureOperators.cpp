/*
 * Runs the two vector procedures as query operators, leaving the real work to the functions in
 * planner::procedures. Each run() stores its result in the operator and returns the row count, and
 * row() then turns the stored result into a Record, so run() has to come first. An exception from
 * the procedure passes through run() unchanged.
 */
#include "query/planner/procedures/VectorProcedureOperators.hpp"

#include "query/planner/procedures/VectorProcedures.hpp"

namespace graph::query::execution::operators {

VectorSearchOperator::VectorSearchOperator(std::shared_ptr<storage::DataManager> dataManager,
                                           std::shared_ptr<indexes::IndexManager> indexManager, std::string indexName,
                                           int64_t topK, std::vector<float> queryVector,
                                           std::optional<std::vector<std::string>> nodeKeys)
    : dataManager_(std::move(dataManager)), indexManager_(std::move(indexManager)), indexName_(std::move(indexName)),
      topK_(topK), queryVector_(std::move(queryVector)), nodeKeys_(std::move(nodeKeys)) {}

std::string VectorSearchOperator::toString() const {
    return "VectorSearch(" + indexName_ + ", k=" + std::to_string(topK_) + ")";
}

size_t VectorSearchOperator::run() {
    // An unset nodeKeys_ becomes a null pointer, which asks for the whole property map. A set but
    // empty list still gives a non-null pointer, so the two cases stay distinct.
    rows_ = planner::procedures::queryVectorNodes(*dataManager_, *indexManager_, indexName_, topK_, queryVector_,
                                                  nodeKeys_ ? &*nodeKeys_ : nullptr);
    return rows_.size();
}

// Requires i to be below the count run() returned, with no release() in between.
Record VectorSearchOperator::row(size_t i) const {
    Record record;
    record.setNode("node", rows_[i].first);
    record.setValue("score", PropertyValue(rows_[i].second));
    return record;
}

TrainVectorIndexOperator::TrainVectorIndexOperator(std::shared_ptr<indexes::IndexManager> indexManager,
                                                   std::string indexName)
    : indexManager_(std::move(indexManager)), indexName_(std::move(indexName)) {}

size_t TrainVectorIndexOperator::run() {
    status_ = planner::procedures::trainVectorIndex(*indexManager_, indexName_);
    // The count is 1 even when training was skipped, because the status text itself is the row.
    return 1;
}

Record TrainVectorIndexOperator::row(size_t) const {
    Record record;
    record.setValue("status", PropertyValue(status_));
    return record;
}

} // namespace graph::query::execution::operators
