/*
 * Reads the mark on an integer value to tell a node or relationship from a plain number, and turns
 * such values into property reads, host maps or plain ids. Property lookups ask the running
 * statement's writes first and go to storage only when it holds no map for the entity. The
 * conversions share one walk, forEachElement, which goes through nested lists and maps with an
 * explicit stack and replaces marked values in place.
 */
#include "query/expressions/PathElement.hpp"

#include <vector>

#include "query/GraphReader.hpp"
#include "query/execution/StatementWrites.hpp"

namespace graph::query::expressions {

namespace {

bool mayHoldElements(const PropertyValue &value) {
    return value.getType() == PropertyType::LIST || value.getType() == PropertyType::MAP;
}

PropertyValue hostForm(const PathElement &element, storage::DataManager *data) {
    const bool node = element.kind == PathElement::NODE;
    PropertyMap map{{"_type", PropertyValue(node ? "node" : "relationship")}, {"_id", PropertyValue(element.id)}};
    // Without a data manager the map names only the kind and id; a relationship whose record comes
    // back with id 0 gets the same short form.
    if (data == nullptr)
        return map;
    const GraphReader reader(*data);
    if (!node) {
        const Edge edge = reader.edge(element.id);
        if (edge.id == 0)
            return map;
        map.emplace("_reltype", PropertyValue(edge.typeTokenId != 0 ? reader.tokenName(edge.typeTokenId) : ""));
        map.emplace("_start", PropertyValue(edge.sourceNodeId));
        map.emplace("_end", PropertyValue(edge.targetNodeId));
    }
    // emplace keeps an entry that is already there, so the naming entries must go in first: node 3
    // with its own _id property of 7 still leaves with _id 3.
    for (auto &[key, value] : element.properties(data))
        map.emplace(key, std::move(value));
    return map;
}

// Whether value holds a path element at any depth.
bool holdsElement(const PropertyValue &value) {
    // The pointers stay good because nothing inside value changes during the search. Containers
    // wait here to be looked into, and the first element found ends the walk.
    std::vector<const PropertyValue *> pending{&value};
    while (!pending.empty()) {
        const PropertyValue *next = pending.back();
        pending.pop_back();
        const auto visit = [&](const PropertyValue &entry) {
            if (PathElement::of(entry))
                return true;
            if (mayHoldElements(entry))
                pending.push_back(&entry);
            return false;
        };
        if (next->getType() == PropertyType::LIST) {
            for (const PropertyValue &entry : next->asList())
                if (visit(entry))
                    return true;
        } else if (next->getType() == PropertyType::MAP) {
            for (const auto &[key, entry] : next->asMap())
                if (visit(entry))
                    return true;
        } else if (PathElement::of(*next)) {
            return true;
        }
    }
    return false;
}

// Applies change to every element inside value, at any depth, without
// recursion. Lists and maps that copies share are made this value's own
// only where an element inside them changes.
template <typename Change>
void forEachElement(PropertyValue &value, const Change &change) {
    if (PathElement::of(value)) {
        change(value);
        return;
    }
    // Searching through const access comes first because mutableList and mutableMap would make
    // shared contents this value's own even when nothing inside changes.
    if (!mayHoldElements(value) || !holdsElement(value))
        return;
    std::vector<PropertyValue *> pending{&value};
    while (!pending.empty()) {
        PropertyValue *next = pending.back();
        pending.pop_back();
        // A changed entry is not queued, so whatever change puts there, such as a host map with
        // its properties, is not walked in turn.
        const auto visit = [&](PropertyValue &entry) {
            if (PathElement::of(entry))
                change(entry);
            else if (mayHoldElements(entry) && holdsElement(entry))
                pending.push_back(&entry);
        };
        if (next->getType() == PropertyType::LIST) {
            for (PropertyValue &entry : next->mutableList())
                visit(entry);
        } else {
            for (auto &[key, entry] : next->mutableMap())
                visit(entry);
        }
    }
}

} // namespace

// The mark alone decides: an unmarked integer 5 gives NONE, an integer 5 marked NODE gives node 5.
PathElement PathElement::of(const PropertyValue &value) {
    switch (value.entityMark()) {
    case EntityMark::NODE:
        return {NODE, value.asInteger()};
    case EntityMark::RELATIONSHIP:
        return {RELATIONSHIP, value.asInteger()};
    default:
        return {};
    }
}

PropertyValue PathElement::value() const {
    switch (kind) {
    case NODE:
        return node(id);
    case RELATIONSHIP:
        return relationship(id);
    default:
        return PropertyValue();
    }
}

// Any kind other than NODE is looked up as a relationship, so the caller has to rule out NONE.
const PropertyMap *PathElement::writtenProperties() const {
    return kind == NODE ? execution::StatementWrites::nodeProperties(id) : execution::StatementWrites::edgeProperties(id);
}

PropertyMap PathElement::storedProperties(storage::DataManager *data) const {
    if (data == nullptr)
        return {};
    const GraphReader reader(*data);
    return kind == NODE ? reader.nodeProperties(id) : reader.edgeProperties(id);
}

// The statement's map replaces the stored one whole. The two are not merged, so a property missing
// from it is missing even if storage still has it.
PropertyMap PathElement::properties(storage::DataManager *data) const {
    const PropertyMap *current = writtenProperties();
    return current != nullptr ? *current : storedProperties(data);
}

void PathElement::refuseDeletedRead(const std::string &variable) const {
    if (kind == NODE)
        execution::StatementWrites::refuseDeletedNodeRead(id, variable);
    else if (kind == RELATIONSHIP)
        execution::StatementWrites::refuseDeletedEdgeRead(id, variable);
}

std::optional<PropertyValue> PathElement::property(const std::string &key, storage::DataManager *data,
                                                   const std::string &variable) const {
    // Comes first, so that a deleted entity fails instead of reading as one without the property.
    refuseDeletedRead(variable);
    const auto lookup = [&key](const PropertyMap &map) -> std::optional<PropertyValue> {
        const auto found = map.find(key);
        return found == map.end() ? std::nullopt : std::optional<PropertyValue>(found->second);
    };
    // A map the statement holds is read in place, not copied.
    if (const PropertyMap *current = writtenProperties())
        return lookup(*current);
    return lookup(storedProperties(data));
}

void PathElement::toHostForm(PropertyValue &value, storage::DataManager *data) {
    forEachElement(value, [data](PropertyValue &element) { element = hostForm(PathElement::of(element), data); });
}

void PathElement::unmarkAll(PropertyValue &value) {
    // Rebuilding from the bare integer drops the mark: a list of node 3 and the number 3 becomes
    // 3, 3.
    forEachElement(value, [](PropertyValue &element) { element = PropertyValue(element.asInteger()); });
}

} // namespace graph::query::expressions
