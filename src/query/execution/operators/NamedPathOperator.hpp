#pragma once

#include <memory>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query::execution::operators {

// Binds a path variable to the pattern's entities in path order: a list of
// maps {_type: "node"|"relationship", _id, ...properties}. Entry i of the
// edge list follows node i; it names an edge, or the edge-id list of a
// variable-length hop (in written order), whose inner nodes are read from
// storage. Unbound names are left out. Properties are read
// from storage (none without a data manager). Owns its child.
class NamedPathOperator : public PhysicalOperator {
public:
    NamedPathOperator(PhysicalPlan child, std::shared_ptr<storage::DataManager> dataManager, std::string pathVariable,
                      std::vector<std::string> nodeVariables, std::vector<std::string> edgeVariables);
    ~NamedPathOperator() override;
    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override { return "NamedPath(" + pathVariable_ + ")"; }
    std::vector<PhysicalOperator *> getChildren() const override;

private:
    PhysicalPlan child_;
    std::shared_ptr<storage::DataManager> dataManager_;
    std::string pathVariable_;
    std::vector<std::string> nodeVariables_;
    std::vector<std::string> edgeVariables_;
};

} // namespace graph::query::execution::operators
