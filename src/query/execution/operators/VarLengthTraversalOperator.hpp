#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "query/execution/operators/TraversalOperator.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::execution::operators {

// One node of the path being explored.
struct SearchFrame {
    int64_t nodeId = 0;
    int32_t depth = 0;
    int64_t viaEdge = 0; // the edge that led here; 0 for the start node
    // (edge id, node at its other end) of each qualifying edge, in edge order.
    std::vector<std::pair<int64_t, int64_t>> steps;
    uint64_t nextStep = 0;
    bool expanded = false;
    bool emitted = false;
};

// Paths of minHops to maxHops edges from the source node of each input row,
// depth first, binding each path's end node (and, when named, the list of
// the path's edge ids, last edge first when edgesReversed: the hop walks a
// written pattern backwards). A path never uses an edge twice but may revisit a
// node. At most 1000 rows per batch; a cut-off search resumes where it
// stopped. maxHops is lowered at open to the run's depth limit. Owns its
// child; one guard tick per search step.
class VarLengthTraversalOperator : public PhysicalOperator {
public:
    VarLengthTraversalOperator(std::shared_ptr<storage::DataManager> dataManager, PhysicalPlan child,
                               TraversalStep step, int32_t minHops, int32_t maxHops,
                               std::vector<std::pair<std::string, PropertyValue>> edgeFilters,
                               bool edgesReversed = false);
    ~VarLengthTraversalOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;
    std::vector<PhysicalOperator *> getChildren() const override;

private:
    // Loads the next input row into currentRow_; false at the end of input.
    bool advanceInputRow();
    void expand(SearchFrame &frame, const GraphReader &reader);
    void emit(const SearchFrame &frame, const GraphReader &reader, RecordBatch &out);
    void pop();
    void refuseCutSearch(SearchFrame &frame, const GraphReader &reader);

    std::shared_ptr<storage::DataManager> dataManager_;
    PhysicalPlan child_;
    TraversalStep step_;
    int32_t minHops_;
    // The pattern's bound; maxHops_ is it after the depth setting's cap.
    int32_t patternMaxHops_;
    int32_t maxHops_;
    // Set when the setting's cap is below the pattern's bound.
    bool capped_ = false;
    std::vector<std::pair<std::string, PropertyValue>> edgeFilters_;
    bool edgesReversed_;
    EdgeTypeFilter types_;

    std::deque<SearchFrame> searchStack_;
    std::unordered_set<int64_t> pathEdges_;
    std::vector<int64_t> usedEdges_; // bound by earlier hops for currentRow_
    int64_t boundTarget_ = 0;        // the bound target's id; 0 when the target is free
    Batch inputBatch_;
    uint64_t inputPosition_ = 0;
    Record currentRow_;
    RowCopyCost currentCost_; // what each row made from currentRow_ copies
    bool inputExhausted_ = false;
};

} // namespace graph::query::execution::operators
