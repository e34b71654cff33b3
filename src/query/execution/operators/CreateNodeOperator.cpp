/*
 * Creates nodes in bulk while keeping the rows in input order. consume() builds a node per row and
 * parks node and row side by side in pendingNodes_ and pendingRows_; flush() writes the nodes,
 * binds them and moves the rows to ready_; release() emits ready_ when it is large enough. begin()
 * has to run first because it resets these buffers and resolves the label ids, and finish() pushes
 * out what is left.
 */
#include "query/execution/operators/CreateNodeOperator.hpp"

#include "query/QueryGuard.hpp"
#include "query/execution/EntityCreation.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "storage/data/DataManager.hpp"

#include <algorithm>

namespace graph::query::execution::operators {

CreateNodeOperator::CreateNodeOperator(std::shared_ptr<storage::DataManager> dataManager, std::string variable,
                                       std::vector<std::string> labels, PatternProperties properties)
    : dataManager_(std::move(dataManager)), variable_(std::move(variable)), labels_(std::move(labels)),
      properties_(std::move(properties)) {}

CreateNodeOperator::~CreateNodeOperator() = default;

std::vector<std::string> CreateNodeOperator::getOutputVariables() const {
    std::vector<std::string> names = WriteOperator::getOutputVariables();
    if (std::find(names.begin(), names.end(), variable_) == names.end())
        names.push_back(variable_);
    return names;
}

std::string CreateNodeOperator::toString() const {
    std::string text = "CreateNode(var=" + variable_ + ", labels=";
    // Labels are joined with a colon: A and B give "labels=A:B".
    for (size_t i = 0; i < labels_.size(); ++i)
        text += (i == 0 ? "" : ":") + labels_[i];
    return text + ")";
}

void CreateNodeOperator::begin() {
    pendingNodes_.clear();
    pendingRows_.clear();
    ready_.clear();
    labelIds_.clear();
    for (const std::string &label : labels_)
        labelIds_.push_back(dataManager_->getOrCreateTokenId(label));
}

void CreateNodeOperator::consume(RecordBatch rows) {
    for (Record &row : rows) {
        refuseOtherEntity(row, variable_, true);
        // A name bound to a value (null from OPTIONAL MATCH) is no new node
        // either: the relationship that names it refuses it.
        if (row.nodes().contains(variable_) || row.values().contains(variable_)) {
            // The pending rows came earlier, so they must reach ready_ before this one. With rows
            // 1 and 2 pending and row 3 already bound, ready_ becomes 1, 2, 3.
            flush();
            ready_.push_back(std::move(row));
            continue;
        }
        tick(executionContext);
        PropertyMap properties = properties_.evaluate(row, dataManager_.get(), executionContext, variable_);
        pendingNodes_.push_back(buildNode(labelIds_, std::move(properties)));
        pendingRows_.push_back(std::move(row));
        // An input batch of any size is written in pieces of the batch size,
        // the run's limits checked after each.
        if (pendingNodes_.size() >= kBatchRows) {
            flush();
            release(false);
        }
    }
    // Rows that were already bound go straight to ready_ and can fill it without the size check
    // above being reached, so it is looked at again here.
    release(false);
}

void CreateNodeOperator::finish() {
    // flush() comes first because it moves the last pending rows into ready_, which the final
    // release then empties whatever its size.
    flush();
    release(true);
}

void CreateNodeOperator::flush() {
    if (pendingNodes_.empty())
        return;
    // addNodes leaves the nodes without their maps; the rows bind them with.
    std::vector<PropertyMap> maps;
    maps.reserve(pendingNodes_.size());
    for (const Node &node : pendingNodes_)
        maps.push_back(node.getProperties());
    dataManager_->addNodes(pendingNodes_);
    // Index i ties a node, its saved map and its row together, so the three lists must stay the
    // same length and order.
    for (size_t i = 0; i < pendingNodes_.size(); ++i) {
        pendingNodes_[i].setProperties(std::move(maps[i]));
        pendingRows_[i].setNode(variable_, pendingNodes_[i]);
        ready_.push_back(std::move(pendingRows_[i]));
    }
    pendingNodes_.clear();
    pendingRows_.clear();
    if (QueryGuard *guard = guardOf(executionContext))
        guard->check();
}

void CreateNodeOperator::release(bool final) {
    if (ready_.size() >= kBatchRows || (final && !ready_.empty())) {
        emit(std::move(ready_));
        // A moved-from vector has no guaranteed content; clearing makes it a known empty buffer
        // for the next rows.
        ready_.clear();
    }
}

} // namespace graph::query::execution::operators
