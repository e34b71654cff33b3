/*
 * Deletes in two phases: consume() gathers the ids of the entities each row's targets name, and
 * finish() removes them after the input has ended. collect() works out what a target stands for
 * and passes it to add(), which drops repeats through nodeSet_ and edgeSet_ while nodes_ and
 * edges_ keep the order of first sight. Rows go to emit unchanged. begin() empties all four
 * containers, so a new run does not see the ids of the last one.
 */
#include "query/execution/operators/DeleteOperator.hpp"

#include "query/GraphReader.hpp"
#include "query/QueryGuard.hpp"
#include "query/execution/StatementWrites.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/PathElement.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "storage/data/DataManager.hpp"

#include <stdexcept>

namespace graph::query::execution::operators {

namespace {

// A path element value: the entity it names.
DeleteOperator::Element elementOf(const PropertyValue &value) {
    using Element = DeleteOperator::Element;
    // Kinds other than node and relationship become NONE, which callers use as "not an entity".
    const expressions::PathElement element = expressions::PathElement::of(value);
    return {element.kind == expressions::PathElement::NODE           ? Element::NODE
            : element.kind == expressions::PathElement::RELATIONSHIP ? Element::RELATIONSHIP
                                                                     : Element::NONE,
            element.id};
}

// Nodes and relationships in turn, a node at each end.
bool isPath(const PropertyValue &value) {
    using Element = DeleteOperator::Element;
    // A path with a node at each end has an odd number of elements: one node is 1, node,
    // relationship, node is 3. An even size, the empty list included, cannot be one.
    if (value.getType() != PropertyType::LIST || value.asList().size() % 2 == 0)
        return false;
    const PropertyList &list = value.asList();
    for (size_t i = 0; i < list.size(); ++i)
        if (elementOf(list[i]).kind != (i % 2 == 0 ? Element::NODE : Element::RELATIONSHIP))
            return false;
    return true;
}

} // namespace

DeleteOperator::DeleteOperator(std::shared_ptr<storage::DataManager> dataManager, PhysicalPlan child,
                               std::vector<std::string> variables,
                               std::vector<std::shared_ptr<expressions::Expression>> targets,
                               std::vector<std::vector<std::string>> pathElements, bool detach)
    : dataManager_(std::move(dataManager)), variables_(std::move(variables)), targets_(std::move(targets)),
      pathElements_(std::move(pathElements)), detach_(detach) {
    // Gives every target an entry, empty where none was passed, so collect() can index
    // pathElements_ with the target's number.
    pathElements_.resize(targets_.size());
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
        for (size_t i = 0; i < targets_.size(); ++i)
            collect(row, i);
    emit(std::move(rows));
}

void DeleteOperator::collect(const Record &row, size_t i) {
    const expressions::Expression *target = targets_[i].get();
    // An entity variable is read from the row: evaluated, it would be its id.
    if (const auto *variable = dynamic_cast<const expressions::VariableReferenceExpression *>(target);
        variable != nullptr && !variable->hasProperty()) {
        if (const auto node = row.nodes().find(variable->getVariableName()); node != row.nodes().end())
            return add({Element::NODE, node->second.id});
        if (const auto edge = row.edges().find(variable->getVariableName()); edge != row.edges().end())
            return add({Element::RELATIONSHIP, edge->second.id});
        // A path value names its elements by ids that an entity's own "_id"
        // property would hide; the pattern's variables do not.
        const auto path = row.values().find(variable->getVariableName());
        // A null path does not take this shortcut, so its pattern variables, which the row may
        // still bind to entities, are not collected for deletion.
        if (!pathElements_[i].empty() && path != row.values().end() && !path->second.isNull())
            return addPathElements(row, pathElements_[i]);
    }
    const PropertyValue value = expressions::evaluateExpression(
        target, row, dataManager_.get(), parametersOf(executionContext), guardOf(executionContext));
    // Deleting null does nothing and is no error. A value that passes this point must be one
    // entity or a whole path, or the statement fails.
    if (value.isNull())
        return;
    if (const Element element = elementOf(value); element.kind != Element::NONE)
        return add(element);
    if (!isPath(value))
        throw std::runtime_error("Cannot DELETE `" + variables_[i] + "`: it holds a value of type " +
                                 valueTypeName(value.getType()) + ", not a node, a relationship or a path");
    // isPath() has checked each entry, so none of them is NONE here.
    for (const PropertyValue &entry : value.asList())
        add(elementOf(entry));
}

// insert() reports whether the id was new, so an entity named by many rows or targets is listed
// once. Node and relationship ids are kept in separate sets because the same number may occur in
// both. NONE adds nothing.
void DeleteOperator::add(const Element &element) {
    if (element.kind == Element::NODE && nodeSet_.insert(element.id).second)
        nodes_.push_back(element.id);
    if (element.kind == Element::RELATIONSHIP && edgeSet_.insert(element.id).second)
        edges_.push_back(element.id);
}

// Looks each name up as a node, then as a relationship, then as a list of relationship ids. A name
// the row does not bind adds nothing.
void DeleteOperator::addPathElements(const Record &row, const std::vector<std::string> &names) {
    for (const std::string &name : names) {
        if (const auto node = row.nodes().find(name); node != row.nodes().end())
            add({Element::NODE, node->second.id});
        else if (const auto edge = row.edges().find(name); edge != row.edges().end())
            add({Element::RELATIONSHIP, edge->second.id});
        else if (const auto list = row.values().find(name);
                 list != row.values().end() && list->second.getType() == PropertyType::LIST)
            // A variable-length hop: its relationships, and the nodes it
            // passes through, which no variable names.
            for (const PropertyValue &id : list->second.asList()) {
                if (id.getType() != PropertyType::INTEGER)
                    continue;
                add({Element::RELATIONSHIP, id.asInteger()});
                // Neighbouring hops share a node, and add() removes the repeat: relationships 1 to
                // 2 and 2 to 3 offer nodes 1, 2, 2, 3 and leave 1, 2, 3. An id of 0 marks a
                // relationship that was not found.
                if (const Edge edge = GraphReader(*dataManager_).edge(id.asInteger()); edge.id != 0) {
                    add({Element::NODE, edge.sourceNodeId});
                    add({Element::NODE, edge.targetNodeId});
                }
            }
    }
}

// Works in the order read, check, delete. All nodes are loaded and their relationships examined
// before the first deletion, so the refusal without DETACH is thrown before this method has
// deleted anything.
void DeleteOperator::finish() {
    // Each step below is work per entity: the guard sees it as it goes.
    const auto step = [guard = guardOf(executionContext)] {
        if (guard != nullptr)
            guard->tick();
    };
    const GraphReader reader(*dataManager_);
    storage::DataManager &data = *dataManager_;
    // Entities an earlier clause of the statement deleted are no longer active.
    std::vector<Node> nodes;
    for (const int64_t id : nodes_) {
        step();
        if (Node node = reader.node(id); node.id != 0 && node.active)
            nodes.push_back(std::move(node));
    }
    std::vector<int64_t> detached;
    for (const Node &node : nodes)
        for (const Edge &edge : reader.edgesOf(node.id, GraphReader::BOTH)) {
            step();
            // Skips relationships that are deleted anyway, so a plain DELETE of a node together
            // with all its relationships passes. With DETACH it also handles one seen from both
            // ends: relationship 7 between nodes 1 and 2 is put in the set at node 1 and skipped
            // at node 2.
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
            step();
            // The ids were gathered without checking their state, so each relationship is read
            // again, and one that is gone or no longer active is neither deleted nor noted a
            // second time.
            if (Edge edge = reader.edge(id); edge.id != 0 && edge.active) {
                data.deleteEdge(edge);
                StatementWrites::noteDeletedEdge(id);
            }
        }
    // nodes holds just those found active above, so no further check is made here.
    for (Node &node : nodes) {
        step();
        data.deleteNode(node);
        StatementWrites::noteDeletedNode(node.id);
    }
}

} // namespace graph::query::execution::operators
