/*
 * Finds paths of a variable number of hops by a depth-first search from each input row's source
 * node, giving one output row per qualifying path. produce() takes a row, pushes its source as the
 * root frame, and then repeatedly expands, emits and descends from the top frame until the stack
 * is empty. The stack is the current path, and pathEdges_ holds its edges so that none is used
 * twice, while nodes may recur. Both outlive a call, so a search cut off by a full batch resumes
 * where it stopped.
 */
#include "query/execution/operators/VarLengthTraversalOperator.hpp"

#include "query/StackRoom.hpp"

#include "core/SystemConfigManager.hpp"
#include "query/GraphReader.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/execution/operators/RowPredicates.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace graph::query::execution::operators {

VarLengthTraversalOperator::VarLengthTraversalOperator(std::shared_ptr<storage::DataManager> dataManager,
                                                       PhysicalPlan child, TraversalStep step, int32_t minHops,
                                                       int32_t maxHops,
                                                       std::vector<std::pair<std::string, PropertyValue>> edgeFilters,
                                                       bool edgesReversed)
    : dataManager_(std::move(dataManager)), child_(std::move(child)), step_(std::move(step)), minHops_(minHops),
      patternMaxHops_(maxHops), maxHops_(maxHops), edgeFilters_(std::move(edgeFilters)), edgesReversed_(edgesReversed) {}

VarLengthTraversalOperator::~VarLengthTraversalOperator() = default;

void VarLengthTraversalOperator::open() {
    requireStackRoom();
    if (child_)
        child_->open();
    types_ = resolveEdgeTypes(GraphReader(*dataManager_), step_.edgeTypes);
    // Starts again from the pattern's own maximum, since an earlier run may have lowered maxHops_.
    // With a pattern maximum of 10 and a setting of 5, the search stops at 5 and capped_ is true;
    // with a setting of 10 or more nothing is capped.
    maxHops_ = patternMaxHops_;
    capped_ = executionContext != nullptr && executionContext->maxVarLengthDepth < patternMaxHops_;
    if (capped_)
        maxHops_ = executionContext->maxVarLengthDepth;
    // A run can end in the middle of a search, so leftover frames and edges must not leak into the
    // next one.
    searchStack_.clear();
    pathEdges_.clear();
    inputBatch_.reset();
    inputPosition_ = 0;
    inputExhausted_ = false;
}

void VarLengthTraversalOperator::close() {
    if (child_)
        child_->close();
    searchStack_.clear();
    pathEdges_.clear();
}

std::vector<std::string> VarLengthTraversalOperator::getOutputVariables() const {
    std::vector<std::string> names = inputOutputs(child_);
    if (!step_.edgeVariable.empty())
        names.push_back(step_.edgeVariable);
    if (!step_.targetBound && !step_.targetVariable.empty())
        names.push_back(step_.targetVariable);
    return names;
}

std::vector<PhysicalOperator *> VarLengthTraversalOperator::getChildren() const { return inputList(child_); }

std::string VarLengthTraversalOperator::toString() const {
    return "VarLengthTraversal(" + step_.sourceVariable + " -[*" + std::to_string(minHops_) + ".." +
           std::to_string(maxHops_) + "]-> " + step_.targetVariable + ")";
}

// Moves the next input row into currentRow_ and measures its copy cost once, as every path found
// from it copies the same row. The loop skips empty batches, and the exhausted flag keeps an ended
// child from being pulled again.
bool VarLengthTraversalOperator::advanceInputRow() {
    for (;;) {
        if (inputBatch_ && inputPosition_ < inputBatch_->size()) {
            currentRow_ = std::move((*inputBatch_)[inputPosition_++]);
            currentCost_ = RowCopyCost::of(currentRow_);
            return true;
        }
        if (inputExhausted_ || !child_)
            return false;
        inputBatch_ = child_->next();
        inputPosition_ = 0;
        if (!inputBatch_) {
            inputExhausted_ = true;
            return false;
        }
    }
}

// Collects the edges that may be followed from the frame's node. Edges bound by earlier hops are
// excluded here, but those on the current path are not: callers check pathEdges_ themselves.
void VarLengthTraversalOperator::expand(SearchFrame &frame, const GraphReader &reader) {
    frame.expanded = true;
    frame.nextStep = 0;
    for (const Edge &edge : reader.edgesOf(frame.nodeId, directionCode(step_.direction))) {
        if (!types_.accepts(edge.typeTokenId))
            continue;
        if (std::find(usedEdges_.begin(), usedEdges_.end(), edge.id) != usedEdges_.end())
            continue;
        // Properties are read only when there are filters, and after the cheaper type and reuse
        // checks. An edge lacking a filtered property does not match.
        if (!edgeFilters_.empty()) {
            const PropertyMap properties = reader.edgeProperties(edge.id);
            bool matches = true;
            for (const auto &[key, value] : edgeFilters_) {
                const auto it = properties.find(key);
                if (it == properties.end() || !propertyMatches(it->second, value)) {
                    matches = false;
                    break;
                }
            }
            if (!matches)
                continue;
        }
        frame.steps.emplace_back(edge.id, GraphReader::farEnd(edge, frame.nodeId));
    }
}

// Appends one output row for the path that ends at this frame, or none when it ends at a node
// other than the bound target or at an inactive one. Skipping the row does not stop the search
// from going deeper through that node.
void VarLengthTraversalOperator::emit(const SearchFrame &frame, const GraphReader &reader, RecordBatch &out) {
    if (boundTarget_ != 0 && boundTarget_ != frame.nodeId)
        return;
    Node target;
    if (boundTarget_ == 0) {
        target = reader.node(frame.nodeId);
        if (!target.active)
            return;
        target.setProperties(reader.nodeProperties(frame.nodeId));
    }
    currentCost_.charge(executionContext);
    Record row = currentRow_;
    if (boundTarget_ == 0)
        row.setNode(step_.targetVariable, target);
    // The list holds edge ids, the form usedEdgeIds() reads when a later hop must avoid them. The
    // root frame has no incoming edge and is left out, so a path of zero hops gives an empty list.
    // A path over edges 7 and then 9 gives [7, 9], or [9, 7] when reversed.
    if (!step_.edgeVariable.empty()) {
        PropertyList edges;
        edges.reserve(searchStack_.size());
        for (const SearchFrame &f : searchStack_)
            if (f.depth > 0)
                edges.emplace_back(f.viaEdge);
        if (edgesReversed_)
            std::reverse(edges.begin(), edges.end());
        row.setValue(step_.edgeVariable, PropertyValue(std::move(edges)));
    }
    out.push_back(std::move(row));
}

// At the setting's cap, a step the pattern could still take means rows would
// be missing without a word: that is an error instead.
void VarLengthTraversalOperator::refuseCutSearch(SearchFrame &frame, const GraphReader &reader) {
    // Frames at the cap are not expanded by the main loop, so their steps are gathered here just
    // for this check. A step whose edge is already on the path could not be taken anyway and does
    // not count.
    if (!frame.expanded)
        expand(frame, reader);
    for (const auto &[edgeId, farId] : frame.steps)
        if (pathEdges_.count(edgeId) == 0)
            throw std::runtime_error("Variable-length pattern reached the depth limit of the setting " +
                                     std::string(config::SystemConfigManager::kMaxVarLengthDepth) + " (" +
                                     std::to_string(maxHops_) + ") with relationships left to follow");
}

// Releases the frame's edge together with the frame, so that other branches may use that edge.
void VarLengthTraversalOperator::pop() {
    pathEdges_.erase(searchStack_.back().viaEdge);
    searchStack_.pop_back();
}

Batch VarLengthTraversalOperator::produce() {
    requireStackRoom();
    const GraphReader reader(*dataManager_);
    RecordBatch output;
    output.reserve(kBatchRows);
    while (output.size() < kBatchRows) {
        if (searchStack_.empty()) {
            if (!advanceInputRow())
                break;
            const int64_t source = patternNodeId(currentRow_, step_.sourceVariable);
            // No source means no match for this row; the stack is still empty, so the loop takes
            // the next one.
            if (source == 0)
                continue;
            boundTarget_ = 0;
            if (step_.targetBound) {
                boundTarget_ = patternNodeId(currentRow_, step_.targetVariable);
                if (boundTarget_ == 0)
                    continue;
            }
            usedEdges_ = usedEdgeIds(currentRow_, step_.distinctFromEdges);
            pathEdges_.clear();
            searchStack_.push_back(SearchFrame{source, 0, 0, {}, 0, false, false});
        }
        // With 1 to 2 hops over A -1-> B -2-> C, the root A is below the minimum and gives no row,
        // B is emitted at depth 1, then C at depth 2. C is popped, which frees edge 2, then B and
        // A follow, and the next input row is taken.
        while (output.size() < kBatchRows && !searchStack_.empty()) {
            tick(executionContext);
            SearchFrame &frame = searchStack_.back();
            if (!frame.expanded && frame.depth < maxHops_)
                expand(frame, reader);
            // A frame is on top again after each of its children is popped, so the flag keeps its
            // path from being emitted more than once.
            if (minHops_ <= frame.depth && frame.depth <= maxHops_ && !frame.emitted) {
                frame.emitted = true;
                if (frame.depth > 0 || minHops_ == 0)
                    emit(frame, reader, output);
            }
            if (capped_ && frame.depth >= maxHops_)
                refuseCutSearch(frame, reader);
            // The depth test is needed besides the step count, because the check at the cap may
            // have filled the steps of a frame that must not descend.
            if (frame.depth >= maxHops_ || frame.nextStep >= frame.steps.size()) {
                pop();
                continue;
            }
            const auto [edgeId, farId] = frame.steps[frame.nextStep++];
            // The edge is already on the path. nextStep has moved on, so the next turn tries the
            // following step.
            if (!pathEdges_.insert(edgeId).second)
                continue;
            const int32_t depth = frame.depth + 1;
            searchStack_.push_back(SearchFrame{farId, depth, edgeId, {}, 0, false, false});
        }
    }
    // The loop ends with no rows only when the input has run out, so nullopt here is the true end.
    if (output.empty())
        return std::nullopt;
    return output;
}

} // namespace graph::query::execution::operators
