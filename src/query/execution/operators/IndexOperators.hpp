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
// "properties", "covers" (all strings), one row per index and none without one.

// CREATE INDEX on node properties: one name a property (an empty name: the
// label index), several a composite. "Index created"; "Failed or Exists" when
// an index of that definition exists; "Exists: index <name> covers <key> under
// every label" when an unnamed request is met by the key's index made under
// another label. The manager's errors (a taken name, a covered key given a new
// name) end the statement.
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

// DROP INDEX by name, or by label and property: "Index dropped"; with no
// such index the error "Index 'x' does not exist" or "Index on :L(k) does not
// exist".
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

// CREATE VECTOR INDEX: "Index created"; a name in use by a vector index on
// the same label and key fails with "Vector index '<name>' already exists.",
// a name in use by another index with an error naming that index.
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

// SHOW INDEXES: name, type, entity, label, properties, and what the index
// covers ("every label" for label, property and composite indexes, ":L" for a
// vector index).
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
