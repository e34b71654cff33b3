/*
 * Declares the operators that expose vector search and vector index training as row sources. Both
 * keep their arguments from construction and override the ProcedureOperator hooks: run() fills a
 * member with the result and row() reads it back. The search holds a whole list of nodes and so
 * also overrides release(), while training keeps just one string.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "query/planner/procedures/ProcedureOperator.hpp"
#include "storage/records/Node.hpp"

namespace graph::storage {
// A forward declaration is enough, as the operators only hold shared pointers to the managers and
// pass them on by reference.
class DataManager;
}
namespace graph::query::indexes {
class IndexManager;
}

namespace graph::query::execution::operators {

// "db.index.vector.queryNodes": rows "node" (labels and property map) and
// "score" (the index's distance), nearest first. With nodeKeys, the nodes
// carry only those properties (the statement reads no others).
class VectorSearchOperator : public ProcedureOperator {
public:
    VectorSearchOperator(std::shared_ptr<storage::DataManager> dataManager,
                         std::shared_ptr<indexes::IndexManager> indexManager, std::string indexName, int64_t topK,
                         std::vector<float> queryVector, std::optional<std::vector<std::string>> nodeKeys = {});
    // These names must match the ones row() sets on its Record.
    std::vector<std::string> getOutputVariables() const override { return {"node", "score"}; }
    std::string toString() const override;

protected:
    size_t run() override;
    Record row(size_t i) const override;
    // Destroys the buffered nodes, after which no index is valid for row() until run() fills the
    // list again.
    void release() override { rows_.clear(); }

private:
    std::shared_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<indexes::IndexManager> indexManager_;
    std::string indexName_;
    int64_t topK_;
    std::vector<float> queryVector_;
    // Unset means all properties; an empty list means none of them are requested.
    std::optional<std::vector<std::string>> nodeKeys_;
    // Result of the last run(), in the order the search gave; row(i) is built from element i.
    std::vector<std::pair<Node, double>> rows_;
};

// "db.index.vector.train": one row "status".
class TrainVectorIndexOperator : public ProcedureOperator {
public:
    TrainVectorIndexOperator(std::shared_ptr<indexes::IndexManager> indexManager, std::string indexName);
    std::vector<std::string> getOutputVariables() const override { return {"status"}; }
    std::string toString() const override { return "TrainVectorIndex(" + indexName_ + ")"; }

protected:
    size_t run() override;
    Record row(size_t i) const override;

private:
    std::shared_ptr<indexes::IndexManager> indexManager_;
    std::string indexName_;
    std::string status_;
};

} // namespace graph::query::execution::operators
