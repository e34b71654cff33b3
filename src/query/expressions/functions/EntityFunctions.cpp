// id, labels, type, keys, properties and the bound-entity checks: functions of a node or edge variable of
// the row (the argument is the variable's name, not a value).
#include "query/GraphReader.hpp"
#include "query/execution/PatternBinding.hpp"
#include "query/execution/StatementWrites.hpp"
#include "query/expressions/EvaluationContext.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/FunctionRegistry.hpp"
#include "values/MapOrder.hpp"

namespace graph::query::expressions {

namespace {

const Node *boundNode(const EvaluationContext &context, const std::string &name) {
    const auto &nodes = context.getRecord().nodes();
    const auto found = nodes.find(name);
    return found == nodes.end() ? nullptr : &found->second;
}

const Edge *boundEdge(const EvaluationContext &context, const std::string &name) {
    const auto &edges = context.getRecord().edges();
    const auto found = edges.find(name);
    return found == edges.end() ? nullptr : &found->second;
}

// The property map of the node, else the edge, bound under name (as stored
// when the running statement wrote it).
const PropertyMap &entityProperties(const EvaluationContext &context, const std::string &name) {
    if (const Node *node = boundNode(context, name)) {
        const PropertyMap *current = execution::StatementWrites::nodeProperties(node->id);
        if (current == nullptr)
            execution::StatementWrites::refuseDeletedNodeRead(node->id, name);
        return current != nullptr ? *current : node->getProperties();
    }
    if (const Edge *edge = boundEdge(context, name)) {
        const PropertyMap *current = execution::StatementWrites::edgeProperties(edge->id);
        if (current == nullptr)
            execution::StatementWrites::refuseDeletedEdgeRead(edge->id, name);
        return current != nullptr ? *current : edge->getProperties();
    }
    throw ExpressionEvaluationException("Variable '" + name + "' is not a node or relationship");
}

PropertyValue id(const FunctionArguments &args, EvaluationContext &context) {
    const std::string &name = args[0].asString();
    if (const Node *node = boundNode(context, name))
        return node->id;
    if (const Edge *edge = boundEdge(context, name))
        return edge->id;
    throw ExpressionEvaluationException("Variable '" + name + "' is not a node or relationship");
}

PropertyValue labels(const FunctionArguments &args, EvaluationContext &context) {
    const std::string &name = args[0].asString();
    const Node *node = boundNode(context, name);
    if (node == nullptr) {
        // A plain value gets the same answer as where a pattern needs a node:
        // a filter may test the labels before the node check runs.
        execution::refuseValueAsNode(context.getRecord(), name);
        throw ExpressionEvaluationException("labels() requires a node variable, '" + name + "' is not a node");
    }
    execution::StatementWrites::refuseDeletedNodeRead(node->id, name);
    // As stored when the running statement changed them.
    Node current = *node;
    execution::StatementWrites::refresh(current);
    storage::DataManager *dataManager = context.getDataManager();
    PropertyList labels;
    for (const int64_t token : current.getLabels()) {
        if (token == 0)
            continue;
        if (dataManager != nullptr)
            labels.emplace_back(GraphReader(*dataManager).tokenName(token));
        else
            labels.emplace_back(token);
    }
    return labels;
}

PropertyValue type(const FunctionArguments &args, EvaluationContext &context) {
    const std::string &name = args[0].asString();
    const Edge *edge = boundEdge(context, name);
    if (edge == nullptr)
        throw ExpressionEvaluationException("type() requires a relationship variable, '" + name +
                                            "' is not a relationship");
    storage::DataManager *dataManager = context.getDataManager();
    if (dataManager != nullptr && edge->typeTokenId != 0)
        return GraphReader(*dataManager).tokenName(edge->typeTokenId);
    return edge->typeTokenId;
}

PropertyValue keys(const FunctionArguments &args, EvaluationContext &context) {
    // In the order a map's text shows them, so equal entities give one list.
    PropertyList keys;
    for (const auto *entry : entriesInShownOrder(entityProperties(context, args[0].asString())))
        keys.emplace_back(entry->first);
    return keys;
}

PropertyValue properties(const FunctionArguments &args, EvaluationContext &context) {
    return entityProperties(context, args[0].asString());
}

// The planner's checks of a name a pattern needs bound to an entity.
PropertyValue isBoundNode(const FunctionArguments &args, EvaluationContext &context) {
    return execution::patternNodeId(context.getRecord(), args[0].asString()) != 0;
}

PropertyValue isBoundRelationship(const FunctionArguments &args, EvaluationContext &context) {
    return execution::patternEdge(context.getRecord(), args[0].asString()) != nullptr;
}

void add(FunctionRegistry &registry, const char *name, LambdaEntityIntrospectionFunction::Callback callback) {
    registry.registerFunction(
        std::make_unique<LambdaEntityIntrospectionFunction>(FunctionSignature{name, 1, 1, false}, std::move(callback)));
}

} // namespace

void registerEntityFunctions(FunctionRegistry &registry) {
    add(registry, "id", id);
    add(registry, "labels", labels);
    add(registry, "type", type);
    add(registry, "keys", keys);
    add(registry, "properties", properties);
    add(registry, kBoundNodeCheck, isBoundNode);
    add(registry, kBoundRelationshipCheck, isBoundRelationship);
}

} // namespace graph::query::expressions
