#include "query/expressions/PathElement.hpp"

#include <vector>

#include "query/execution/StatementWrites.hpp"

namespace graph::query::expressions {

namespace {

constexpr const char *kNodeKind = "node";
constexpr const char *kRelationshipKind = "relationship";

void addProperties(PropertyMap &map, PathElement::Kind kind, const PropertyMap &properties) {
    for (const auto &[key, value] : properties)
        if (!PathElement::namingKey(kind, key))
            map.emplace(key, value);
}

bool mayHoldElements(const PropertyValue &value) {
    return value.getType() == PropertyType::LIST || value.getType() == PropertyType::MAP;
}

// Replaces an element's properties by the stored ones when the running
// statement wrote its entity.
bool refreshElement(PropertyValue &value) {
    const PathElement element = PathElement::of(value);
    if (!element)
        return false;
    const PropertyMap *current = element.kind == PathElement::NODE
                                     ? execution::StatementWrites::nodeProperties(element.id)
                                     : execution::StatementWrites::edgeProperties(element.id);
    if (current == nullptr)
        return true;
    PropertyMap &map = value.asMap();
    std::erase_if(map, [&](const auto &entry) { return !PathElement::namingKey(element.kind, entry.first); });
    addProperties(map, element.kind, *current);
    return true;
}

} // namespace

PathElement PathElement::of(const PropertyValue &value) {
    if (value.getType() != PropertyType::MAP)
        return {};
    const PropertyMap &map = value.asMap();
    const auto type = map.find("_type");
    const auto id = map.find("_id");
    if (type == map.end() || id == map.end() || type->second.getType() != PropertyType::STRING ||
        id->second.getType() != PropertyType::INTEGER)
        return {};
    const std::string &kind = type->second.asString();
    if (kind == kNodeKind)
        return {NODE, id->second.asInteger()};
    if (kind == kRelationshipKind)
        return {RELATIONSHIP, id->second.asInteger()};
    return {};
}

PropertyValue PathElement::node(int64_t id, const PropertyMap &properties) {
    PropertyMap map;
    map.reserve(properties.size() + 2);
    map.emplace("_type", PropertyValue(kNodeKind));
    map.emplace("_id", PropertyValue(id));
    addProperties(map, NODE, properties);
    return PropertyValue(std::move(map));
}

PropertyValue PathElement::relationship(const Edge &edge, const std::string &typeName, const PropertyMap &properties) {
    PropertyMap map;
    map.reserve(properties.size() + 5);
    map.emplace("_type", PropertyValue(kRelationshipKind));
    map.emplace("_id", PropertyValue(edge.id));
    map.emplace("_reltype", PropertyValue(typeName));
    map.emplace("_start", PropertyValue(edge.sourceNodeId));
    map.emplace("_end", PropertyValue(edge.targetNodeId));
    addProperties(map, RELATIONSHIP, properties);
    return PropertyValue(std::move(map));
}

PropertyValue PathElement::identity() const {
    return PropertyValue(PropertyMap{{"_type", PropertyValue(kind == NODE ? kNodeKind : kRelationshipKind)},
                                     {"_id", PropertyValue(id)}});
}

bool PathElement::namingKey(Kind kind, const std::string &key) {
    if (key == "_type" || key == "_id")
        return true;
    return kind == RELATIONSHIP && (key == "_reltype" || key == "_start" || key == "_end");
}

void PathElement::refresh(PropertyValue &value) {
    if (!mayHoldElements(value) || !execution::StatementWrites::wroteAny())
        return;
    std::vector<PropertyValue *> pending{&value};
    while (!pending.empty()) {
        PropertyValue *next = pending.back();
        pending.pop_back();
        if (refreshElement(*next))
            continue;
        if (next->getType() == PropertyType::LIST) {
            for (PropertyValue &entry : next->asList())
                if (mayHoldElements(entry))
                    pending.push_back(&entry);
        } else if (next->getType() == PropertyType::MAP) {
            for (auto &[key, entry] : next->asMap())
                if (mayHoldElements(entry))
                    pending.push_back(&entry);
        }
    }
}

} // namespace graph::query::expressions
