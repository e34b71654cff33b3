/*
 * Builds nodes and edges, inserts them through the DataManager and returns them as stored.
 * Creation runs in a fixed order: nulls are dropped, the entity goes in with its map, the map is
 * written under the id the insert gave, and the returned entity gets the map again.
 */
#include "query/execution/EntityCreation.hpp"

#include "storage/data/DataManager.hpp"

#include <stdexcept>
#include <string>

namespace graph::query::execution {

PropertyMap withoutNulls(PropertyMap properties) {
    std::erase_if(properties, [](const auto &entry) { return entry.second.isNull(); });
    return properties;
}

void refuseEmptyPropertyName(const PropertyMap &properties) {
    if (properties.count(std::string()) != 0)
        throw std::runtime_error("A property name cannot be empty: the map of properties has the key ''");
}

Node buildNode(const std::vector<int64_t> &labelIds, PropertyMap properties) {
    Node node(0, 0);
    for (const int64_t label : labelIds) {
        // Repeats are skipped before addLabel, so labels 5, 0, 5 leave one label and only distinct
        // ones count towards the limit.
        if (label == 0 || node.hasLabel(label))
            continue;
        if (!node.addLabel(label))
            throw std::runtime_error("Cannot create a node with more than " + std::to_string(Node::MAX_LABELS) +
                                     " labels");
    }
    node.setProperties(withoutNulls(std::move(properties)));
    return node;
}

Node createNode(storage::DataManager &data, const std::vector<int64_t> &labelIds, PropertyMap properties) {
    Node node = buildNode(labelIds, std::move(properties));
    // Taken before the insert, since the properties are written and put back from this copy
    // whatever addNode leaves on node.
    const PropertyMap stored = node.getProperties();
    data.addNode(node);
    // addNode validates the map but keeps it in memory only; this stores it.
    if (!stored.empty())
        data.addNodeProperties(node.id, stored);
    node.setProperties(stored);
    return node;
}

Edge createEdge(storage::DataManager &data, int64_t source, int64_t target, int64_t typeId, PropertyMap properties) {
    Edge edge(0, source, target, typeId);
    const PropertyMap stored = withoutNulls(std::move(properties));
    edge.setProperties(stored);
    data.addEdge(edge);
    if (!stored.empty())
        data.addEdgeProperties(edge.id, stored);
    edge.setProperties(stored);
    return edge;
}

} // namespace graph::query::execution
