#include "query/execution/operators/WriteSupport.hpp"

#include "query/execution/StatementWrites.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "storage/data/DataManager.hpp"

#include <stdexcept>

namespace graph::query::execution::operators {

namespace {

PropertyValue evaluateIn(const expressions::Expression *expression, const Record &row, storage::DataManager *data,
                         const ExecutionContext *context) {
    return expressions::evaluateExpression(expression, row, data, parametersOf(context), guardOf(context));
}

// The property calls of one entity kind, so nodes and edges share the item logic.
struct NodeProperties {
    static PropertyMap read(storage::DataManager &data, int64_t id) { return data.getNodeProperties(id); }
    static void add(storage::DataManager &data, int64_t id, const PropertyMap &map) { data.addNodeProperties(id, map); }
    static void remove(storage::DataManager &data, int64_t id, const std::string &key) {
        data.removeNodeProperty(id, key);
    }
    static void note(int64_t id) { StatementWrites::noteNode(id); }
};

struct EdgeProperties {
    static PropertyMap read(storage::DataManager &data, int64_t id) { return data.getEdgeProperties(id); }
    static void add(storage::DataManager &data, int64_t id, const PropertyMap &map) { data.addEdgeProperties(id, map); }
    static void remove(storage::DataManager &data, int64_t id, const std::string &key) {
        data.removeEdgeProperty(id, key);
    }
    static void note(int64_t id) { StatementWrites::noteEdge(id); }
};

const PropertyMap &requireMap(const PropertyValue &value, const logical::SetItem &item) {
    if (value.getType() != PropertyType::MAP)
        throw std::runtime_error("SET " + item.variable + (item.kind == logical::SetItem::MERGE_MAP ? " +=" : " =") +
                                 " expects a map, got " + valueTypeName(value.getType()));
    return value.asMap();
}

// One property item on an entity; entity's in-row properties end as stored.
template <typename Calls, typename Entity>
void applyPropertyItem(const logical::SetItem &item, const PropertyValue &value, Entity &entity,
                       storage::DataManager &data) {
    PropertyMap additions;
    std::vector<std::string> removals;
    if (item.kind == logical::SetItem::PROPERTY) {
        if (value.isNull())
            removals.push_back(item.propertyKey);
        else
            additions.emplace(item.propertyKey, value);
    } else {
        const PropertyMap &map = requireMap(value, item);
        for (const auto &[key, entry] : map)
            if (entry.isNull())
                removals.push_back(key);
            else
                additions.emplace(key, entry);
        if (item.kind == logical::SetItem::REPLACE_MAP)
            for (const auto &[key, stored] : Calls::read(data, entity.id))
                if (!map.contains(key))
                    removals.push_back(key);
    }
    // Removals first: a replacement never passes through a state holding both
    // the old and the new keys.
    for (const std::string &key : removals)
        Calls::remove(data, entity.id, key);
    if (!additions.empty())
        Calls::add(data, entity.id, additions);
    // Other rows' copies of the entity are stale from here on.
    Calls::note(entity.id);
    entity.setProperties(Calls::read(data, entity.id));
}

void applyLabelItem(const logical::SetItem &item, Node &node, storage::DataManager &data) {
    const int64_t label = data.getOrCreateTokenId(item.propertyKey);
    if (label == 0)
        return;
    // The stored record is changed, not the row's copy, which carries its
    // properties in memory.
    Node stored = data.getNode(node.id);
    if (!stored.hasLabel(label)) {
        if (!stored.addLabel(label))
            throw std::runtime_error("Cannot add label '" + item.propertyKey + "': a node holds at most " +
                                     std::to_string(Node::MAX_LABELS) + " labels");
        data.updateNode(stored);
        StatementWrites::noteNode(node.id);
    }
    node.labelIds = stored.labelIds;
    node.labelCount = stored.labelCount;
}

} // namespace

PropertyMap PatternProperties::evaluate(const Record &row, storage::DataManager *data, const ExecutionContext *context,
                                        const std::string &variable) const {
    PropertyMap properties = literals;
    for (const auto &[key, expression] : expressions)
        properties.insert_or_assign(key, evaluateIn(expression.get(), row, data, context));
    if (map) {
        const PropertyValue value = evaluateIn(map.get(), row, data, context);
        if (value.getType() == PropertyType::MAP) {
            for (const auto &[key, entry] : value.asMap())
                properties.insert_or_assign(key, entry);
        } else if (!value.isNull()) {
            throw std::runtime_error("Expected a map of properties for " + variable + ", got " +
                                     valueTypeName(value.getType()));
        }
    }
    return properties;
}

void applySetItems(const std::vector<logical::SetItem> &items, Record &row, storage::DataManager &data,
                   const ExecutionContext *context) {
    for (const logical::SetItem &item : items) {
        if (item.kind == logical::SetItem::LABEL) {
            if (std::optional<Node> node = row.getNode(item.variable)) {
                applyLabelItem(item, *node, data);
                row.setNode(item.variable, *node);
            }
            continue;
        }
        if (!item.value)
            continue;
        // Evaluated even for an unbound variable, so its errors are never hidden.
        const PropertyValue value = evaluateIn(item.value.get(), row, &data, context);
        if (std::optional<Node> node = row.getNode(item.variable)) {
            applyPropertyItem<NodeProperties>(item, value, *node, data);
            row.setNode(item.variable, *node);
        } else if (std::optional<Edge> edge = row.getEdge(item.variable)) {
            applyPropertyItem<EdgeProperties>(item, value, *edge, data);
            row.setEdge(item.variable, *edge);
        }
    }
}

} // namespace graph::query::execution::operators
