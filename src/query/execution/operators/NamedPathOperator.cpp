/*
 * Adds one list value to each row, made of the ids of the pattern's nodes and relationships in
 * path order. produce() takes a batch from the child and rewrites its rows in place, so row count
 * and order stay the same. Storage is read only for the inner nodes of variable-length hops.
 */
#include "query/execution/operators/NamedPathOperator.hpp"

#include "query/StackRoom.hpp"

#include "query/GraphReader.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/expressions/PathElement.hpp"

namespace graph::query::execution::operators {

using expressions::PathElement;

NamedPathOperator::NamedPathOperator(PhysicalPlan child, std::shared_ptr<storage::DataManager> dataManager,
                                     std::string pathVariable, std::vector<std::string> nodeVariables,
                                     std::vector<std::string> edgeVariables)
    : child_(std::move(child)), dataManager_(std::move(dataManager)), pathVariable_(std::move(pathVariable)),
      nodeVariables_(std::move(nodeVariables)), edgeVariables_(std::move(edgeVariables)) {}

NamedPathOperator::~NamedPathOperator() = default;

void NamedPathOperator::open() {
    requireStackRoom();
    if (child_)
        child_->open();
}

void NamedPathOperator::close() {
    if (child_)
        child_->close();
}

std::vector<std::string> NamedPathOperator::getOutputVariables() const {
    std::vector<std::string> names = inputOutputs(child_);
    names.push_back(pathVariable_);
    return names;
}

std::vector<PhysicalOperator *> NamedPathOperator::getChildren() const { return inputList(child_); }

Batch NamedPathOperator::produce() {
    requireStackRoom();
    if (!child_)
        return std::nullopt;
    Batch batch = child_->next();
    if (!batch)
        return std::nullopt;
    // Stays empty without a data manager; the inner nodes of a variable-length hop are then left
    // out.
    std::optional<GraphReader> reader;
    if (dataManager_)
        reader.emplace(*dataManager_);
    for (Record &row : *batch) {
        PropertyList path;
        path.reserve(nodeVariables_.size() + edgeVariables_.size());
        // A variable-length hop of no edges ends where it starts: that node
        // is in the path once.
        bool sameNodeAgain = false;
        for (size_t i = 0; i < nodeVariables_.size(); ++i) {
            const auto node = row.nodes().find(nodeVariables_[i]);
            if (node != row.nodes().end() && !sameNodeAgain) {
                path.push_back(PathElement::node(node->second.id));
            }
            sameNodeAgain = false;
            // The last node has no relationship after it.
            if (i >= edgeVariables_.size())
                continue;
            if (const auto edge = row.edges().find(edgeVariables_[i]); edge != row.edges().end()) {
                path.push_back(PathElement::relationship(edge->second.id));
                continue;
            }
            const auto list = row.values().find(edgeVariables_[i]);
            // Anything but a list, such as null, adds nothing for this hop.
            if (list == row.values().end() || list->second.getType() != PropertyType::LIST)
                continue;
            // The edge ids of a variable-length hop in written order: walk
            // them from this node, adding the nodes passed on the way.
            const PropertyList &ids = list->second.asList();
            // With nodes a and b around an empty list, b is the same node as a, so the flag makes
            // the next round skip it and the path is just a.
            sameNodeAgain = ids.empty();
            int64_t at = node != row.nodes().end() ? node->second.id : 0;
            // From node 1 over ids 7 and 9 to node 3, with node 2 between, this adds 7, 2, 9. Node
            // 3 comes from the next round of the outer loop, hence the stop before the last far
            // end.
            for (size_t k = 0; k < ids.size(); ++k) {
                const int64_t id = ids[k].asInteger();
                path.push_back(PathElement::relationship(id));
                if (!reader || k + 1 == ids.size())
                    continue;
                // Stepping from the current node to the other end works whichever way the
                // relationship points.
                at = GraphReader::farEnd(reader->edge(id), at);
                path.push_back(PathElement::node(at));
            }
        }
        // Set after the loop, because ids refers into the row's own values.
        row.setValue(pathVariable_, PropertyValue(std::move(path)));
    }
    return batch;
}

} // namespace graph::query::execution::operators
