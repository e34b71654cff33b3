#include "query/execution/operators/TraversalOperator.hpp"

#include "query/StackRoom.hpp"

#include "query/GraphReader.hpp"
#include "query/execution/operators/OperatorSupport.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace graph::query::execution::operators {

namespace {

std::string typesText(const std::vector<std::string> &types) {
    std::string text;
    for (size_t i = 0; i < types.size(); ++i)
        text += (i == 0 ? "" : "|") + types[i];
    return text;
}

} // namespace

bool EdgeTypeFilter::accepts(int64_t typeId) const {
    if (none)
        return false;
    return ids.empty() || std::find(ids.begin(), ids.end(), typeId) != ids.end();
}

EdgeTypeFilter resolveEdgeTypes(const GraphReader &reader, const std::vector<std::string> &names) {
    EdgeTypeFilter filter;
    for (const std::string &name : names)
        if (const int64_t id = reader.tokenId(name); id != 0)
            filter.ids.push_back(id);
    filter.none = !names.empty() && filter.ids.empty();
    return filter;
}

std::vector<int64_t> usedEdgeIds(const Record &row, const std::vector<std::string> &names) {
    std::vector<int64_t> ids;
    const auto addList = [&ids](const PropertyValue &value) {
        if (value.variant().index() == 5)
            for (const PropertyValue &element : value.asList())
                if (element.variant().index() == 2)
                    ids.push_back(element.asInteger());
    };
    // A row binds names one after another, so finding each costs the row's
    // length: past a few names, one pass over the row with the names hashed
    // keeps a pattern of thousands of hops from costing the cube of them.
    if (names.size() > 8) {
        const std::unordered_set<std::string_view> wanted(names.begin(), names.end());
        for (const auto &[name, edge] : row.edges())
            if (wanted.contains(name))
                ids.push_back(edge.id);
        for (const auto &[name, value] : row.values())
            if (wanted.contains(name))
                addList(value);
        return ids;
    }
    for (const std::string &name : names) {
        if (const auto edge = row.edges().find(name); edge != row.edges().end())
            ids.push_back(edge->second.id);
        else if (const auto value = row.values().find(name); value != row.values().end())
            addList(value->second);
    }
    return ids;
}

TraversalOperator::TraversalOperator(std::shared_ptr<storage::DataManager> dataManager, PhysicalPlan child,
                                     TraversalStep step)
    : dataManager_(std::move(dataManager)), child_(std::move(child)), step_(std::move(step)) {}

TraversalOperator::~TraversalOperator() = default;

void TraversalOperator::open() {
    requireStackRoom();
    if (child_)
        child_->open();
    types_ = resolveEdgeTypes(GraphReader(*dataManager_), step_.edgeTypes);
    resetInput();
    inputEnded_ = false;
}

void TraversalOperator::close() {
    if (child_)
        child_->close();
    resetInput();
}

void TraversalOperator::resetInput() {
    input_.clear();
    edgeLists_.clear();
    rowIndex_ = 0;
    matches_.clear();
    matchIndex_ = 0;
}

std::vector<std::string> TraversalOperator::getOutputVariables() const {
    std::vector<std::string> names = inputOutputs(child_);
    if (!step_.edgeVariable.empty())
        names.push_back(step_.edgeVariable);
    if (!step_.targetBound && !step_.targetVariable.empty())
        names.push_back(step_.targetVariable);
    return names;
}

std::vector<PhysicalOperator *> TraversalOperator::getChildren() const { return inputList(child_); }

std::string TraversalOperator::toString() const {
    return "Traversal(" + step_.sourceVariable + " - [" + step_.edgeVariable + ":" + typesText(step_.edgeTypes) +
           "] -> " + step_.targetVariable + ")";
}

bool TraversalOperator::pullInput(const GraphReader &reader) {
    resetInput();
    // Pulling an ended input again would walk the whole chain below once
    // more per call.
    Batch input = child_ && !inputEnded_ ? child_->next() : std::nullopt;
    if (!input) {
        inputEnded_ = true;
        return false;
    }
    input_ = std::move(*input);
    // The sources of the whole batch first: their lists are read together.
    // Node ids start at 1, so 0 marks a row without the source bound.
    sources_.resize(input_.size());
    for (size_t i = 0; i < input_.size(); ++i)
        sources_[i] = patternNodeId(input_[i], step_.sourceVariable);
    edgeLists_ = reader.edgesOf(sources_, directionCode(step_.direction));
    return true;
}

// A row's qualifying edges with their far nodes, gathered before its rows
// are made so that the last of them can take the input row itself.
void TraversalOperator::matchRow(size_t i, const GraphReader &reader) {
    matches_.clear();
    matchIndex_ = 0;
    Record &row = input_[i];
    for (const std::string &name : step_.unreadProperties)
        row.dropProperties(name);
    const int64_t sourceId = sources_[i];
    if (sourceId == 0)
        return;
    boundTarget_ = 0;
    if (step_.targetBound) {
        boundTarget_ = patternNodeId(row, step_.targetVariable);
        if (boundTarget_ == 0)
            return;
    }
    const std::vector<int64_t> used = usedEdgeIds(row, step_.distinctFromEdges);
    for (Edge &edge : edgeLists_[i]) {
        tick(executionContext);
        if (!types_.accepts(edge.typeTokenId))
            continue;
        if (std::find(used.begin(), used.end(), edge.id) != used.end())
            continue;
        const int64_t farId = GraphReader::farEnd(edge, sourceId);
        if (boundTarget_ != 0 && boundTarget_ != farId)
            continue;
        Node target;
        if (boundTarget_ == 0 && !step_.loadTarget) {
            target.id = farId;
        } else if (boundTarget_ == 0) {
            target = reader.node(farId);
            if (!target.active)
                continue;
            if (step_.loadTargetProperties)
                target.setProperties(reader.nodeProperties(farId));
        }
        matches_.emplace_back(&edge, std::move(target));
    }
    // Measured only when the row is copied: a row with one match moves.
    if (matches_.size() > 1)
        copyCost_ = RowCopyCost::of(row);
}

Batch TraversalOperator::produce() {
    requireStackRoom();
    const GraphReader reader(*dataManager_);
    RecordBatch output;
    // A batch at most, however many edges the input's rows have: the rows
    // of a hub are handed up over several calls.
    while (output.size() < kBatchRows) {
        if (matchIndex_ < matches_.size()) {
            if (output.capacity() == 0)
                output.reserve(std::min(kBatchRows, matches_.size() - matchIndex_ + input_.size() - rowIndex_));
            const size_t k = matchIndex_++;
            Record &row = input_[rowIndex_ - 1];
            const bool last = matchIndex_ == matches_.size();
            if (!last)
                copyCost_.charge(executionContext);
            Record out = last ? std::move(row) : Record(row, 1, 1);
            if (boundTarget_ == 0)
                out.setNode(step_.targetVariable, std::move(matches_[k].second));
            if (!step_.edgeVariable.empty()) {
                Edge &edge = *matches_[k].first;
                if (step_.loadEdgeProperties)
                    edge.setProperties(reader.edgeProperties(edge.id));
                out.setEdge(step_.edgeVariable, std::move(edge));
            }
            output.push_back(std::move(out));
            continue;
        }
        if (rowIndex_ < input_.size()) {
            matchRow(rowIndex_++, reader);
            continue;
        }
        if (!pullInput(reader))
            break;
    }
    if (output.empty())
        return std::nullopt;
    return output;
}

} // namespace graph::query::execution::operators
