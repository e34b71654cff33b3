/*
 * Matches or creates a relationship for each input row. begin() resolves the type once, then
 * consume() hands the rows of a batch one by one to merge(), which appends to a shared output that
 * is emitted as a whole. merge() checks both ends and the key first, then scans the source node's
 * edges, and creates an edge only when the scan found none. Each row is finished, writes included,
 * before the next one is looked at.
 */
#include "query/execution/operators/MergeEdgeOperator.hpp"

#include "query/GraphReader.hpp"
#include "query/execution/EntityCreation.hpp"
#include "query/execution/operators/MergeSupport.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/execution/operators/WriteSupport.hpp"
#include "storage/data/DataManager.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>

namespace graph::query::execution::operators {

MergeEdgeOperator::MergeEdgeOperator(std::shared_ptr<storage::DataManager> dataManager, std::string sourceVariable,
                                     std::string edgeVariable, std::string targetVariable, std::string edgeType,
                                     PatternProperties key, std::string direction,
                                     std::vector<logical::SetItem> onCreate, std::vector<logical::SetItem> onMatch)
    : dataManager_(std::move(dataManager)), sourceVariable_(std::move(sourceVariable)),
      edgeVariable_(std::move(edgeVariable)), targetVariable_(std::move(targetVariable)),
      edgeType_(std::move(edgeType)), key_(std::move(key)), direction_(std::move(direction)),
      onCreate_(std::move(onCreate)), onMatch_(std::move(onMatch)) {}

MergeEdgeOperator::~MergeEdgeOperator() = default;

std::vector<std::string> MergeEdgeOperator::getOutputVariables() const {
    std::vector<std::string> names = WriteOperator::getOutputVariables();
    // The input may already bind this name, and an unnamed relationship adds no column.
    if (!edgeVariable_.empty() && std::find(names.begin(), names.end(), edgeVariable_) == names.end())
        names.push_back(edgeVariable_);
    return names;
}

std::string MergeEdgeOperator::toString() const {
    return "MergeEdge(" + sourceVariable_ + ")-[" + edgeVariable_ + ":" + edgeType_ + "]->(" + targetVariable_ + ")";
}

// The type's token is created if needed, even when every row turns out to match, because an edge
// may have to be made with it.
void MergeEdgeOperator::begin() { typeId_ = dataManager_->getOrCreateTokenId(edgeType_); }

void MergeEdgeOperator::consume(RecordBatch rows) {
    RecordBatch out;
    out.reserve(rows.size());
    for (Record &row : rows)
        merge(std::move(row), out);
    emit(std::move(out));
}

void MergeEdgeOperator::merge(Record row, RecordBatch &out) {
    const std::optional<Node> sourceNode = boundPatternNode(row, sourceVariable_, *dataManager_);
    const std::optional<Node> targetNode = boundPatternNode(row, targetVariable_, *dataManager_);
    if (!sourceNode || !targetNode)
        throw std::runtime_error("MERGE edge requires source (" + sourceVariable_ + ") and target (" + targetVariable_ +
                                 ") nodes to be resolved");
    requireLiveEnd(*sourceNode, sourceVariable_, "MERGE");
    requireLiveEnd(*targetNode, targetVariable_, "MERGE");
    const int64_t a = sourceNode->id;
    const int64_t b = targetNode->id;
    // Evaluated once per row, so the search and a creation after it use the same values.
    const PropertyMap key = key_.evaluate(row, dataManager_.get(), executionContext, edgeVariable_);
    refuseNullKey(key, "relationship");

    const GraphReader reader(*dataManager_);
    const int32_t direction = directionCode(direction_);
    // out already holds the results of earlier rows, so this marks where the current row's matches
    // begin. If it is 4 and two edges match, the ON MATCH items run on rows 4 and 5 only.
    const size_t before = out.size();
    // A self-loop is in both of a's lists; it is one match.
    std::set<int64_t> seen;
    std::optional<RowCopyCost> cost;
    // An edge between the two nodes must touch a, so b's edges need not be read. Both directions
    // are fetched and the pattern's direction is tested below.
    for (Edge &edge : reader.edgesOf(a, GraphReader::BOTH)) {
        tick(executionContext);
        if (!seen.insert(edge.id).second)
            continue;
        // With a = 1 and b = 2, an edge from 2 to 1 is backward: it passes for INCOMING and for an
        // undirected pattern, not for OUTGOING. When a equals b, a self-loop is both.
        const bool forward = edge.sourceNodeId == a && edge.targetNodeId == b;
        const bool backward = edge.sourceNodeId == b && edge.targetNodeId == a;
        if (direction == GraphReader::OUTGOING   ? !forward
            : direction == GraphReader::INCOMING ? !backward
                                                 : !(forward || backward))
            continue;
        if (typeId_ != 0 && edge.typeTokenId != typeId_)
            continue;
        // Read only after the ends and the type fit, as this is done per edge.
        PropertyMap properties = reader.edgeProperties(edge.id);
        if (!keyMatches(properties, key))
            continue;
        edge.setProperties(std::move(properties));
        // Measured at the first match and reused, so a row without matches is never measured.
        if (!cost)
            cost = RowCopyCost::of(row);
        cost->charge(executionContext);
        Record matched = row;
        if (!edgeVariable_.empty())
            matched.setEdge(edgeVariable_, edge);
        out.push_back(std::move(matched));
    }
    // The items wait until the scan is over, so their changes cannot affect which edges match.
    if (out.size() > before) {
        for (size_t i = before; i < out.size(); ++i)
            applySetItems(onMatch_, out[i], *dataManager_, executionContext);
        return;
    }
    // Only INCOMING swaps the ends: with a = 1 and b = 2 it creates 2 to 1, while an undirected
    // pattern creates 1 to 2.
    const bool reversed = direction == GraphReader::INCOMING;
    Edge created = createEdge(*dataManager_, reversed ? b : a, reversed ? a : b, typeId_, key);
    if (!edgeVariable_.empty())
        row.setEdge(edgeVariable_, created);
    // Runs after the edge is bound, so the items can refer to it by name.
    applySetItems(onCreate_, row, *dataManager_, executionContext);
    out.push_back(std::move(row));
}

} // namespace graph::query::execution::operators
