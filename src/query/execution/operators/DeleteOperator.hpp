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
namespace graph::query::expressions {
class Expression;
}

namespace graph::query::execution::operators {

// DELETE and DETACH DELETE of what the targets give in every input row: the
// node or relationship a variable binds, or a path's nodes and relationships
// (a path value, or a path's element); null deletes nothing, and any other
// value fails the clause with "Cannot DELETE `<target>`: it holds a value of
// type <type>, not a node, a relationship or a path". The rows pass
// unchanged (they keep the deleted values). Deletion
// waits until every row is in: each entity is deleted once however often it
// is bound (a relationship matched from both ends, a self-loop), and a plain
// DELETE of a node whose relationships are all deleted by the same clause
// succeeds. A node that would keep a relationship fails the clause before
// anything is deleted: "Cannot DELETE node <id> because it still has
// relationships. Use DETACH DELETE."
class DeleteOperator : public WriteOperator {
public:
    // variables are the targets' texts, for the plan text and errors;
    // pathElements, per target, the variables of the path pattern the target
    // names when the rows still bind them (else empty): the path is deleted
    // through them rather than through its value.
    DeleteOperator(std::shared_ptr<storage::DataManager> dataManager, PhysicalPlan child,
                   std::vector<std::string> variables, std::vector<std::shared_ptr<expressions::Expression>> targets,
                   std::vector<std::vector<std::string>> pathElements, bool detach);
    ~DeleteOperator() override;

    std::string toString() const override;

    // One entity to delete, as a path value names it.
    struct Element {
        enum Kind { NONE, NODE, RELATIONSHIP } kind = NONE;
        int64_t id = 0;
    };

private:
    void begin() override;
    void consume(RecordBatch rows) override;
    void finish() override;
    // Adds what target i gives in row to the run's targets.
    void collect(const Record &row, size_t i);
    void add(const Element &element);
    // The entities the path's variables bind in row (a variable-length
    // relationship: the list of its relationships' ids, whose ends are the
    // nodes passed through).
    void addPathElements(const Record &row, const std::vector<std::string> &names);

    std::shared_ptr<storage::DataManager> dataManager_;
    std::vector<std::string> variables_;
    std::vector<std::shared_ptr<expressions::Expression>> targets_;
    std::vector<std::vector<std::string>> pathElements_;
    bool detach_;
    // The run's targets, first binding first, each once.
    std::vector<int64_t> nodes_;
    std::vector<int64_t> edges_;
    std::set<int64_t> nodeSet_;
    std::set<int64_t> edgeSet_;
};

} // namespace graph::query::execution::operators
