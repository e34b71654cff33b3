#include "query/execution/operators/DeleteOperator.hpp"

#include "query/GraphReader.hpp"
#include "storage/data/DataManager.hpp"

#include <stdexcept>

namespace graph::query::execution::operators {

DeleteOperator::DeleteOperator(std::shared_ptr<storage::DataManager> dataManager, PhysicalPlan child,
                               std::vector<std::string> variables, bool detach)
    : dataManager_(std::move(dataManager)), variables_(std::move(variables)), detach_(detach) {
    child_ = std::move(child);
}

DeleteOperator::~DeleteOperator() = default;

std::string DeleteOperator::toString() const {
    std::string text = detach_ ? "DetachDelete(" : "Delete(";
    for (size_t i = 0; i < variables_.size(); ++i)
        text += (i == 0 ? "" : ", ") + variables_[i];
    return text + ")";
}

void DeleteOperator::begin() {
    nodes_.clear();
    edges_.clear();
    nodeSet_.clear();
    edgeSet_.clear();
}

void DeleteOperator::consume(RecordBatch rows) {
    for (const Record &row : rows)
        for (const std::string &variable : variables_) {
            if (const auto node = row.nodes().find(variable); node != row.nodes().end()) {
                if (nodeSet_.insert(node->second.id).second)
                    nodes_.push_back(node->second.id);
            } else if (const auto edge = row.edges().find(variable); edge != row.edges().end()) {
                if (edgeSet_.insert(edge->second.id).second)
                    edges_.push_back(edge->second.id);
            }
        }
    emit(std::move(rows));
}

void DeleteOperator::finish() {
    const GraphReader reader(*dataManager_);
    storage::DataManager &data = *dataManager_;
    // Entities an earlier clause of the statement deleted are no longer active.
    std::vector<Node> nodes;
    for (const int64_t id : nodes_)
        if (Node node = reader.node(id); node.id != 0 && node.active)
            nodes.push_back(std::move(node));
    std::vector<int64_t> detached;
    for (const Node &node : nodes)
        for (const Edge &edge : reader.edgesOf(node.id, GraphReader::BOTH)) {
            if (edgeSet_.contains(edge.id))
                continue;
            if (!detach_)
                throw std::runtime_error("Cannot DELETE node " + std::to_string(node.id) +
                                         " because it still has relationships. Use DETACH DELETE.");
            edgeSet_.insert(edge.id);
            detached.push_back(edge.id);
        }
    // Edges first, so no node is ever deleted while an edge still names it.
    for (const std::vector<int64_t> *ids : {&edges_, &detached})
        for (const int64_t id : *ids) {
            if (Edge edge = reader.edge(id); edge.id != 0 && edge.active)
                data.deleteEdge(edge);
        }
    for (Node &node : nodes)
        data.deleteNode(node);
}

} // namespace graph::query::execution::operators
