#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"
#include "query/execution/operators/RowCopyCost.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query {
class GraphReader;
}

namespace graph::query::execution::operators {

// What one pattern step expects of an edge and of the node it reaches; shared
// by the single-hop and the variable-length traversal.
struct TraversalStep {
    std::string sourceVariable;
    std::string edgeVariable; // empty: the edge is not bound
    std::string targetVariable;
    std::vector<std::string> edgeTypes; // any of them; empty: any type
    std::string direction;              // "out", "in", anything else both
    // targetVariable is already bound: only edges reaching that node match,
    // and the row keeps its binding.
    bool targetBound = false;
    // Edges bound by earlier hops of the same MATCH (an edge, or a list of
    // edge ids of a variable-length hop); they are never matched again.
    std::vector<std::string> distinctFromEdges;
    // Off for an unnamed element nothing reads the properties of: the row
    // then carries the entity without them, saving their read.
    bool loadTargetProperties = true;
    bool loadEdgeProperties = true;
    // Off when nothing checks or reads the target node beyond its identity:
    // the row then carries just its id. An edge never outlives its ends, so
    // the node exists without a read.
    bool loadTarget = true;
    // Bindings of the input rows whose properties nothing above reads: they
    // are dropped before the rows are copied, once per input row.
    std::vector<std::string> unreadProperties;
};

// The type tokens of a step, resolved at open; "none" when every named type
// was never stored, so nothing can match.
struct EdgeTypeFilter {
    std::vector<int64_t> ids;
    bool none = false;
    bool accepts(int64_t typeId) const;
};

// Resolves names to type tokens without creating any.
EdgeTypeFilter resolveEdgeTypes(const GraphReader &reader, const std::vector<std::string> &names);
// Edge ids that a row has already bound under the step's distinctFromEdges.
std::vector<int64_t> usedEdgeIds(const Record &row, const std::vector<std::string> &names);

// One hop: for every input row, each qualifying edge of the source node and
// the node at its other end, in storage edge order. Edge properties are read
// only when the edge is bound. Owns its child; one guard tick per edge, and
// each copy of an input row charged what it duplicates. Hands up a batch at
// most per call, keeping its place in the input batch and in a row's edges.
class TraversalOperator : public PhysicalOperator {
public:
    TraversalOperator(std::shared_ptr<storage::DataManager> dataManager, PhysicalPlan child, TraversalStep step);
    ~TraversalOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;
    std::vector<PhysicalOperator *> getChildren() const override;
    bool reusable() const override { return true; }

private:
    void resetInput();
    // Takes the next input batch and reads its sources' edges; false at the end.
    bool pullInput(const GraphReader &reader);
    void matchRow(size_t i, const GraphReader &reader);

    std::shared_ptr<storage::DataManager> dataManager_;
    PhysicalPlan child_;
    TraversalStep step_;
    EdgeTypeFilter types_;
    RecordBatch input_;
    std::vector<int64_t> sources_;
    std::vector<std::vector<Edge>> edgeLists_;
    size_t rowIndex_ = 0; // the next input row to match
    // The current row's (input_[rowIndex_ - 1]) matches, and the next to hand up.
    std::vector<std::pair<Edge *, Node>> matches_;
    size_t matchIndex_ = 0;
    int64_t boundTarget_ = 0;
    RowCopyCost copyCost_;
    bool inputEnded_ = false;
};

} // namespace graph::query::execution::operators
