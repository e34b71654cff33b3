#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "query/execution/operators/WriteOperator.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query::execution::operators {

// DELETE and DETACH DELETE of the entities bound under variables in every
// input row. The rows pass unchanged (they keep the deleted values). Deletion
// waits until every row is in: each entity is deleted once however often it
// is bound (a relationship matched from both ends, a self-loop), and a plain
// DELETE of a node whose relationships are all deleted by the same clause
// succeeds. A node that would keep a relationship fails the clause before
// anything is deleted: "Cannot DELETE node <id> because it still has
// relationships. Use DETACH DELETE."
class DeleteOperator : public WriteOperator {
public:
    DeleteOperator(std::shared_ptr<storage::DataManager> dataManager, PhysicalPlan child,
                   std::vector<std::string> variables, bool detach);
    ~DeleteOperator() override;

    std::string toString() const override;

private:
    void begin() override;
    void consume(RecordBatch rows) override;
    void finish() override;

    std::shared_ptr<storage::DataManager> dataManager_;
    std::vector<std::string> variables_;
    bool detach_;
    // The run's targets, first binding first, each once.
    std::vector<int64_t> nodes_;
    std::vector<int64_t> edges_;
    std::set<int64_t> nodeSet_;
    std::set<int64_t> edgeSet_;
};

} // namespace graph::query::execution::operators
