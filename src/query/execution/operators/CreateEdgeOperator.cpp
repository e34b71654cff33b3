/*
 * Creates edges in two stages: begin() turns the edge type into a token id, and consume() uses
 * that id for each row it is given. Per row, both ends are resolved first, then the properties are
 * evaluated, then the edge is created and bound into the same row. The batch goes to emit after
 * its last row, with row count and order unchanged.
 */
#include "query/execution/operators/CreateEdgeOperator.hpp"

#include "query/execution/EntityCreation.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/execution/operators/WriteSupport.hpp"
#include "storage/data/DataManager.hpp"

#include <algorithm>
#include <stdexcept>

namespace graph::query::execution::operators {

namespace {

// Turns a bound name into a node id. The empty check must come before requireLiveEnd, which is
// given the dereferenced node.
int64_t endpointOf(const Record &row, const std::string &name, storage::DataManager &data) {
    const std::optional<Node> node = boundPatternNode(row, name, data);
    if (!node)
        throw std::runtime_error("Cannot create relationship: '" + name + "' is not bound to a node");
    requireLiveEnd(*node, name, "CREATE");
    return node->id;
}

} // namespace

CreateEdgeOperator::CreateEdgeOperator(std::shared_ptr<storage::DataManager> dataManager, std::string variable,
                                       std::string edgeType, PatternProperties properties, std::string sourceVariable,
                                       std::string targetVariable)
    : dataManager_(std::move(dataManager)), variable_(std::move(variable)), edgeType_(std::move(edgeType)),
      properties_(std::move(properties)), sourceVariable_(std::move(sourceVariable)),
      targetVariable_(std::move(targetVariable)) {}

CreateEdgeOperator::~CreateEdgeOperator() = default;

std::vector<std::string> CreateEdgeOperator::getOutputVariables() const {
    std::vector<std::string> names = WriteOperator::getOutputVariables();
    // A name the input already carries is not listed twice, so the columns stay unique.
    if (std::find(names.begin(), names.end(), variable_) == names.end())
        names.push_back(variable_);
    return names;
}

std::string CreateEdgeOperator::toString() const {
    return "CreateEdge(var=" + variable_ + ", type=" + edgeType_ + ", src=" + sourceVariable_ +
           ", tgt=" + targetVariable_ + ")";
}

void CreateEdgeOperator::begin() { typeId_ = dataManager_->getOrCreateTokenId(edgeType_); }

void CreateEdgeOperator::consume(RecordBatch rows) {
    for (Record &row : rows) {
        tick(executionContext);
        // Both ends are checked before anything is evaluated or written, so a bad end creates no
        // edge for its row. Edges of earlier rows have been created by then.
        const int64_t source = endpointOf(row, sourceVariable_, *dataManager_);
        const int64_t target = endpointOf(row, targetVariable_, *dataManager_);
        PropertyMap properties = properties_.evaluate(row, dataManager_.get(), executionContext, variable_);
        row.setEdge(variable_, createEdge(*dataManager_, source, target, typeId_, std::move(properties)));
    }
    emit(std::move(rows));
}

} // namespace graph::query::execution::operators
