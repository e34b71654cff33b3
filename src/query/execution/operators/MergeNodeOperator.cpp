/*
 * Matches or creates a node for each input row. begin() turns the labels into token ids, and
 * consume() passes the rows in order to merge(), which collects the results of the whole batch in
 * one output. For a row that does not bind the variable yet, merge() evaluates the key, tests the
 * candidates, and then either updates every match or creates a single node from the same labels
 * and key.
 */
#include "query/execution/operators/MergeNodeOperator.hpp"

#include "query/GraphReader.hpp"
#include "query/execution/EntityCreation.hpp"
#include "query/execution/operators/MergeSupport.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "storage/data/DataManager.hpp"

#include <algorithm>
#include <optional>

namespace graph::query::execution::operators {

MergeNodeOperator::MergeNodeOperator(std::shared_ptr<storage::DataManager> dataManager,
                                     std::shared_ptr<indexes::IndexManager> indexManager, std::string variable,
                                     std::vector<std::string> labels, PatternProperties key,
                                     std::vector<logical::SetItem> onCreate, std::vector<logical::SetItem> onMatch)
    : dataManager_(std::move(dataManager)), indexManager_(std::move(indexManager)), variable_(std::move(variable)),
      labels_(std::move(labels)), key_(std::move(key)), onCreate_(std::move(onCreate)), onMatch_(std::move(onMatch)) {}

MergeNodeOperator::~MergeNodeOperator() = default;

std::vector<std::string> MergeNodeOperator::getOutputVariables() const {
    std::vector<std::string> names = WriteOperator::getOutputVariables();
    // The variable may already be bound by the input, and it must be listed once.
    if (std::find(names.begin(), names.end(), variable_) == names.end())
        names.push_back(variable_);
    return names;
}

std::string MergeNodeOperator::toString() const {
    std::string text = "MergeNode(" + variable_ + ":";
    for (size_t i = 0; i < labels_.size(); ++i)
        text += (i == 0 ? "" : ":") + labels_[i];
    return text + ")";
}

void MergeNodeOperator::begin() {
    // begin() appends, so ids from an earlier run have to go first.
    labelIds_.clear();
    for (const std::string &label : labels_)
        labelIds_.push_back(dataManager_->getOrCreateTokenId(label));
}

void MergeNodeOperator::consume(RecordBatch rows) {
    RecordBatch out;
    out.reserve(rows.size());
    for (Record &row : rows)
        merge(std::move(row), out);
    emit(std::move(out));
}

void MergeNodeOperator::merge(Record row, RecordBatch &out) {
    refuseOtherEntity(row, variable_, true);
    // A name bound to a value (null from OPTIONAL MATCH) is no node to merge:
    // the relationship that names it refuses it.
    if (row.nodes().contains(variable_) || row.values().contains(variable_)) {
        // The row goes on unchanged: no search, no creation and no ON MATCH or ON CREATE items.
        out.push_back(std::move(row));
        return;
    }
    const PropertyMap key = key_.evaluate(row, dataManager_.get(), executionContext, variable_);
    refuseNullKey(key, "node");

    const GraphReader reader(*dataManager_, indexManager_.get());
    // Rows before this index belong to earlier input rows. Growth beyond it tells that this row
    // matched, and it is where the ON MATCH items start.
    const size_t before = out.size();
    std::optional<RowCopyCost> cost;
    for (const int64_t id : mergeNodeCandidates(*dataManager_, indexManager_.get(), labels_, key)) {
        tick(executionContext);
        // Candidates are only possible matches, so each is tested against all label ids and the
        // key before it counts.
        std::optional<Node> node = matchingNode(reader, id, labelIds_, key);
        if (!node)
            continue;
        // Taken from the row before anything is added to it, and only if there is a match to copy
        // it for.
        if (!cost)
            cost = RowCopyCost::of(row);
        cost->charge(executionContext);
        // A copy, since the original is needed again for further candidates.
        Record matched = row;
        matched.setNode(variable_, std::move(*node));
        out.push_back(std::move(matched));
    }
    // Items run once every match is known, so an ON MATCH change never makes
    // or breaks a later candidate's match.
    if (out.size() > before) {
        for (size_t i = before; i < out.size(); ++i)
            applySetItems(onMatch_, out[i], *dataManager_, executionContext);
        return;
    }
    // Reached only with no match, so the row was never copied and can itself become the output.
    // The node is bound before the ON CREATE items run, which lets them refer to it.
    row.setNode(variable_, createNode(*dataManager_, labelIds_, key));
    applySetItems(onCreate_, row, *dataManager_, executionContext);
    out.push_back(std::move(row));
}

} // namespace graph::query::execution::operators
