/*
 * Resolves what a write clause refers to, computes the values it stores and applies SET items.
 * applySetItems checks the target of each item first, then takes the items in order: it evaluates
 * a value against the row and hands property changes to a PropertyWriteBatch, while a label goes
 * straight to the store once that entity's held changes are flushed. Entities known only through
 * path elements are loaded into a side record, elements, so they can be written while the row
 * keeps its own values. StatementWrites tells the target and pattern checks which entities the
 * statement has deleted.
 */
#include "query/execution/operators/WriteSupport.hpp"

#include "query/execution/EntityCreation.hpp"
#include "query/execution/StatementWrites.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/execution/operators/PropertyWriteBatch.hpp"
#include "query/QueryGuard.hpp"
#include "query/expressions/CheckedCopy.hpp"
#include "query/expressions/Coercion.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/PathElement.hpp"
#include "query/planner/ExpressionWalks.hpp"
#include "storage/data/DataManager.hpp"

#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace graph::query::execution::operators {

namespace {

// A value to be written: a path element in it is stored as its id.
PropertyValue evaluateIn(const expressions::Expression *expression, const Record &row, storage::DataManager *data,
                         const ExecutionContext *context) {
    PropertyValue value =
        expressions::evaluateExpression(expression, row, data, parametersOf(context), guardOf(context));
    expressions::PathElement::unmarkAll(value);
    return value;
}

// Fails on anything but a map, null included, so `SET n = null` is an error and does not clear the
// node. The result refers into value and is valid only as long as value is.
const PropertyMap &requireMap(const PropertyValue &value, const logical::SetItem &item) {
    if (value.getType() != PropertyType::MAP)
        throw std::runtime_error("SET " + item.variable + (item.kind == logical::SetItem::MERGE_MAP ? " +=" : " =") +
                                 " expects a map, got " + valueTypeName(value.getType()));
    refuseEmptyPropertyName(value.asMap());
    return value.asMap();
}

// Whether evaluating expression may read stored properties past what a
// batch shows: it matches patterns of its own, or (where held changes are
// not shown to reads) names an entity of the row.
bool mayReadGraph(const expressions::Expression *expression, const Record &row, bool seesHeldChanges) {
    // When reads do see held changes, the names in the expression do not matter and only the
    // pattern search below can force a flush.
    if (!seesHeldChanges) {
        std::set<std::string> names;
        planner::collectReferencedVariables(expression, names);
        for (const std::string &name : names) {
            if (row.nodes().contains(name) || row.edges().contains(name))
                return true;
            // A path element, or a list of them, reads its entities as stored.
            if (const auto value = row.values().find(name);
                value != row.values().end() &&
                (value->second.getType() == PropertyType::MAP || value->second.getType() == PropertyType::LIST))
                return true;
        }
    }
    // Walks the expression tree with an explicit stack, so a deeply nested expression does not use
    // up the call stack. One pattern anywhere inside is enough to answer true.
    std::vector<const expressions::Expression *> pending{expression};
    while (!pending.empty()) {
        const expressions::Expression *next = pending.back();
        pending.pop_back();
        switch (next->getType()) {
        case expressions::ExpressionType::EXISTS:
        case expressions::ExpressionType::PATTERN_COMPREHENSION:
        case expressions::ExpressionType::SHORTEST_PATH:
            return true;
        default:
            break;
        }
        for (const expressions::Expression *child : planner::subExpressions(*next))
            pending.push_back(child);
    }
    return false;
}

void applyLabelItem(const logical::SetItem &item, Node &node, storage::DataManager &data) {
    const int64_t label = data.getOrCreateTokenId(item.propertyKey);
    if (label == 0)
        return;
    // The stored record is changed, not the row's copy, which carries its
    // properties in memory.
    Node stored = data.getNode(node.id);
    // A label the node already has causes no store write and no note in StatementWrites.
    if (!stored.hasLabel(label)) {
        if (!stored.addLabel(label))
            throw std::runtime_error("Cannot add label '" + item.propertyKey + "': a node holds at most " +
                                     std::to_string(Node::MAX_LABELS) + " labels");
        data.updateNode(stored);
        StatementWrites::noteNode(node.id);
    }
    // Copied even when the store was not changed: the same node may have gained labels through
    // another variable, and this copy would still show the old ones.
    node.labelIds = stored.labelIds;
    node.labelCount = stored.labelCount;
}

[[noreturn]] void refuseDeleted(const char *kind, const std::string &variable) {
    throw std::runtime_error("Variable `" + variable + "` holds " + kind +
                             " that was deleted in this statement: its properties and labels cannot be written");
}

} // namespace

// Looks the name up as a node, then an edge, then a plain value, and the first match decides. Only
// a path element adds to elements; for a node or edge of the row this is purely a check.
void resolveWriteTarget(const Record &row, const std::string &variable, bool label, const char *clause,
                        storage::DataManager &data, Record &elements) {
    const auto refuseLabel = [&] {
        throw std::runtime_error("Cannot " + std::string(clause) + " a label of `" + variable +
                                 "`: it holds a relationship, not a node");
    };
    if (const auto node = row.nodes().find(variable); node != row.nodes().end()) {
        if (StatementWrites::deletedNode(node->second.id))
            refuseDeleted("a node", variable);
        return;
    }
    if (const auto edge = row.edges().find(variable); edge != row.edges().end()) {
        if (StatementWrites::deletedEdge(edge->second.id))
            refuseDeleted("a relationship", variable);
        if (label)
            refuseLabel();
        return;
    }
    const auto value = row.values().find(variable);
    if (value == row.values().end() || value->second.isNull())
        return;
    // Tests as false when the value is not a path element, so an ordinary map or number under the
    // name ends in the error below.
    const expressions::PathElement element = expressions::PathElement::of(value->second);
    if (!element)
        throw std::runtime_error("Cannot " + std::string(clause) + " `" + variable + "`: it holds a value of type " +
                                 expressions::kindName(value->second) + ", not a node or a relationship");
    if (element.kind == expressions::PathElement::NODE) {
        // An earlier item already loaded this node. Keeping that copy lets all items on the
        // variable work on one entity.
        if (elements.nodes().contains(variable))
            return;
        Node node = data.getNode(element.id);
        // An id of 0 or an inactive record means the store no longer has the node.
        if (node.id == 0 || !node.active)
            refuseDeleted("a node", variable);
        // The record from getNode is given its properties separately, so that the bound entity
        // shows them as stored.
        node.setProperties(data.getNodeProperties(element.id));
        elements.setNode(variable, std::move(node));
        return;
    }
    // Tested before the lookup in elements, so a label item is refused even when an earlier
    // property item has already loaded this relationship.
    if (label)
        refuseLabel();
    if (elements.edges().contains(variable))
        return;
    Edge edge = data.getEdge(element.id);
    if (edge.id == 0 || !edge.active)
        refuseDeleted("a relationship", variable);
    edge.setProperties(data.getEdgeProperties(element.id));
    elements.setEdge(variable, std::move(edge));
}

void requireLiveEnd(const Node &node, const std::string &variable, const char *clause) {
    if (StatementWrites::deletedNode(node.id))
        throw std::runtime_error("Variable `" + variable + "` holds a node that was deleted in this statement: " +
                                 clause + " cannot join a relationship to it");
}

// Falls back to row even when neither record binds the variable, so the caller must still check
// that the returned row holds an entity.
Record &writeTargetRow(Record &row, Record &elements, const std::string &variable) {
    return elements.nodes().contains(variable) || elements.edges().contains(variable) ? elements : row;
}

PropertyMap PatternProperties::evaluate(const Record &row, storage::DataManager *data, const ExecutionContext *context,
                                        const std::string &variable) const {
    // Starts from a copy, because the literals serve every row. With literals {a: 1}, a computed a
    // of 2 and a map {a: 3, b: 4}, the result is {a: 3, b: 4}.
    PropertyMap properties = literals;
    for (const auto &[key, expression] : expressions)
        properties.insert_or_assign(key, evaluateIn(expression.get(), row, data, context));
    if (map) {
        PropertyValue value = evaluateIn(map.get(), row, data, context);
        if (value.getType() == PropertyType::MAP) {
            refuseEmptyPropertyName(value.asMap());
            // Taken over whole when it is all there is: it may hold millions of entries.
            if (properties.empty())
                return expressions::takeEntries(value, guardOf(context));
            for (auto &[key, entry] : expressions::takeEntries(value, guardOf(context)))
                properties.insert_or_assign(key, std::move(entry));
        } else if (!value.isNull()) {
            throw std::runtime_error("Expected a map of properties for " + variable + ", got " +
                                     valueTypeName(value.getType()));
        }
    }
    return properties;
}

void applySetItems(const std::vector<logical::SetItem> &items, Record &row, storage::DataManager &data,
                   const ExecutionContext *context) {
    QueryGuard *guard = guardOf(context);
    // Entities reached through path elements; the row keeps its elements.
    Record elements;
    // A separate pass ahead of the writes: in `SET a.x = 1, b.y = 2`, a deleted b is reported
    // before a.x is touched.
    for (const logical::SetItem &item : items)
        resolveWriteTarget(row, item.variable, item.kind == logical::SetItem::LABEL, "SET", data, elements);
    const bool seesHeldChanges = PropertyWriteBatch::readsSeeHeldChanges();
    PropertyWriteBatch batch(data, guard, &elements);
    for (const logical::SetItem &item : items) {
        if (guard != nullptr)
            guard->tick();
        // Chosen anew for each item, since one SET may mix variables bound in the row with others
        // held in elements.
        Record &target = writeTargetRow(row, elements, item.variable);
        if (item.kind == logical::SetItem::LABEL) {
            // A label's checks see the entity's properties as stored.
            batch.flush(target, item.variable);
            // Empty only for an unbound or null variable, as the first pass has refused a label on
            // a relationship. The node is a copy, so it has to be bound again after the label is
            // applied.
            if (std::optional<Node> node = target.getNode(item.variable)) {
                applyLabelItem(item, *node, data);
                target.setNode(item.variable, *node);
            }
            continue;
        }
        if (!item.value)
            continue;
        // Held changes must reach the store before such an expression runs. In `SET n.a = 1, n.b =
        // <pattern over n.a>`, the pattern would otherwise match against the old a.
        if (mayReadGraph(item.value.get(), row, seesHeldChanges))
            batch.flushAll(row);
        // Evaluated even for an unbound variable, so its errors are never hidden.
        PropertyValue value = evaluateIn(item.value.get(), row, &data, context);
        // Unbound and null variables end here, with their value evaluated and then dropped.
        if (!target.nodes().contains(item.variable) && !target.edges().contains(item.variable))
            continue;
        switch (item.kind) {
        case logical::SetItem::PROPERTY:
            batch.setProperty(target, item.variable, item.propertyKey, std::move(value));
            break;
        case logical::SetItem::MERGE_MAP:
            // Called for its checks alone. The entries are moved out of value afterwards, so the
            // checks have to come first.
            requireMap(value, item);
            batch.merge(target, item.variable, expressions::takeEntries(value, guard));
            break;
        case logical::SetItem::REPLACE_MAP:
            requireMap(value, item);
            batch.replace(target, item.variable, expressions::takeEntries(value, guard));
            break;
        default:
            break;
        }
    }
    // The last point at which the guard can stop the run before the remaining held changes are
    // written.
    if (guard != nullptr)
        guard->check();
    batch.flushAll(row);
}

// A node bound in the row is returned as it is, without a look at StatementWrites; requireLiveEnd
// is the check for a node deleted under that binding.
std::optional<Node> boundPatternNode(const Record &row, const std::string &name, storage::DataManager &data) {
    if (std::optional<Node> node = row.getNode(name))
        return node;
    refuseOtherEntity(row, name, true);
    const auto value = row.values().find(name);
    if (value == row.values().end())
        return std::nullopt;
    const expressions::PathElement element = expressions::PathElement::of(value->second);
    if (element.kind == expressions::PathElement::RELATIONSHIP)
        throw std::runtime_error("Variable `" + name + "` holds a relationship, not a node");
    // Null and ordinary values give nullopt here, whereas resolveWriteTarget throws for a value
    // that is neither null nor a path element.
    if (element.kind != expressions::PathElement::NODE)
        return std::nullopt;
    Node node = data.getNode(element.id);
    // Either sign of deletion is enough: the stored record being gone, or the statement having
    // noted the delete.
    if (node.id == 0 || !node.active || StatementWrites::deletedNode(element.id))
        throw std::runtime_error("Variable `" + name + "` holds a node that was deleted in this statement");
    node.setProperties(data.getNodeProperties(element.id));
    return node;
}

} // namespace graph::query::execution::operators
