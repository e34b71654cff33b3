#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "values/PropertyValue.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query::expressions {

// A node or relationship of a path, as the path value holds it: the entity's
// id as an INTEGER carrying the entity's mark, which only the engine sets. So
// an element is its id wherever a value is used (comparisons, ordering,
// aggregates, arithmetic), and its entity wherever an entity is wanted
// (property reads, entity functions, SET, REMOVE, DELETE, patterns). A map is
// never an element, whatever its keys. Where an element leaves for the host it
// becomes a map naming its kind ("_type": "node" or "relationship") and id
// ("_id"), for a relationship also its type ("_reltype") and end node ids
// ("_start", "_end"), then the entity's properties; there the naming entries
// win over properties of the same name.
struct PathElement {
    enum Kind { NONE, NODE, RELATIONSHIP };
    Kind kind = NONE;
    int64_t id = 0;

    explicit operator bool() const { return kind != NONE; }
    bool operator==(const PathElement &) const = default;

    // The element a value is; NONE for anything else.
    static PathElement of(const PropertyValue &value);

    static PropertyValue node(int64_t id) { return PropertyValue::marked(EntityMark::NODE, id); }
    static PropertyValue relationship(int64_t id) { return PropertyValue::marked(EntityMark::RELATIONSHIP, id); }
    PropertyValue value() const;

    // The entity's current properties (as stored when the running statement
    // wrote it); empty without a data manager or for a deleted entity.
    PropertyMap properties(storage::DataManager *data) const;
    // One of them; nullopt when the entity has no such property. Refused for
    // an entity the running statement deleted, as a read through its name is;
    // variable names what holds the element (empty for none).
    std::optional<PropertyValue> property(const std::string &key, storage::DataManager *data,
                                          const std::string &variable = {}) const;
    // Fails when the running statement deleted the entity.
    void refuseDeletedRead(const std::string &variable) const;

    // value with every element in it (at any depth) turned into the map the
    // host is given.
    static void toHostForm(PropertyValue &value, storage::DataManager *data);
    // value, or its plain id when it is an element: what a list, a map or an
    // aggregate the query builds holds for an entity (a path inside stays one).
    static PropertyValue unmark(PropertyValue value) {
        return value.entityMark() == EntityMark::NONE ? value : PropertyValue(value.asInteger());
    }
    // value with every element in it, at any depth, turned into its plain id:
    // what a write stores, so no stored value carries a mark.
    static void unmarkAll(PropertyValue &value);

private:
    // The map the running statement holds for the entity; null when it wrote none.
    const PropertyMap *writtenProperties() const;
    PropertyMap storedProperties(storage::DataManager *data) const;
};

} // namespace graph::query::expressions
