#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/execution/operators/SchemaOperator.hpp"

namespace graph::query::indexes {
class IndexManager;
}

namespace graph::query::execution::operators {

// The index statements, each one IndexManager call per run. Commands answer in
// the column "result"; SHOW INDEXES in "name", "type", "entity", "label",
// "properties" (all strings), one row per index and none without one.

// CREATE INDEX on node properties: one name a property (an empty name: the
// label index), several a composite. "Index created", or "Failed or Exists"
// when the manager refuses.
class CreateIndexOperator : public SchemaOperator {
public:
    CreateIndexOperator(std::shared_ptr<indexes::IndexManager> indexManager, std::string indexName, std::string label,
                        std::string property);
    CreateIndexOperator(std::shared_ptr<indexes::IndexManager> indexManager, std::string indexName, std::string label,
                        std::vector<std::string> properties);
    ~CreateIndexOperator() override;

    std::vector<std::string> getOutputVariables() const override { return {"result"}; }
    std::string toString() const override;

private:
    Batch run() override;

    std::shared_ptr<indexes::IndexManager> indexManager_;
    std::string indexName_;
    std::string label_;
    std::vector<std::string> properties_;
};

// DROP INDEX by name, or by label and property: "Index dropped", or no row
// when there was no such index.
class DropIndexOperator : public SchemaOperator {
public:
    DropIndexOperator(std::shared_ptr<indexes::IndexManager> indexManager, std::string label, std::string property);
    DropIndexOperator(std::shared_ptr<indexes::IndexManager> indexManager, std::string indexName);
    ~DropIndexOperator() override;

    std::vector<std::string> getOutputVariables() const override { return {"result"}; }
    std::string toString() const override;

private:
    Batch run() override;

    std::shared_ptr<indexes::IndexManager> indexManager_;
    std::string indexName_;
    std::string label_;
    std::string property_;
};

// CREATE VECTOR INDEX: "Index created"; a name in use fails with
// "Vector index '<name>' already exists.".
class CreateVectorIndexOperator : public SchemaOperator {
public:
    CreateVectorIndexOperator(std::shared_ptr<indexes::IndexManager> indexManager, std::string indexName,
                              std::string label, std::string property, int32_t dimension, std::string metric);
    ~CreateVectorIndexOperator() override;

    std::vector<std::string> getOutputVariables() const override { return {"result"}; }
    std::string toString() const override;

private:
    Batch run() override;

    std::shared_ptr<indexes::IndexManager> indexManager_;
    std::string indexName_;
    std::string label_;
    std::string property_;
    int32_t dimension_;
    std::string metric_;
};

class ShowIndexesOperator : public SchemaOperator {
public:
    explicit ShowIndexesOperator(std::shared_ptr<indexes::IndexManager> indexManager);
    ~ShowIndexesOperator() override;

    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override { return "ShowIndexes()"; }

private:
    Batch run() override;

    std::shared_ptr<indexes::IndexManager> indexManager_;
};

} // namespace graph::query::execution::operators
