#pragma once

#include <cstdint>
#include <string>

#include "storage/records/Edge.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::expressions {

// A node or relationship of a path, as the path value holds it: a map naming
// the entity's kind ("_type": "node" or "relationship") and id ("_id"), for a
// relationship also its type name ("_reltype") and end node ids ("_start",
// "_end"), then the entity's properties. The naming entries always win: a
// property of the same name is left out, so no property changes what the
// element is. An element stands for its entity: it equals it, and SET,
// REMOVE, DELETE and the entity functions reach the entity through it.
struct PathElement {
    enum Kind { NONE, NODE, RELATIONSHIP };
    Kind kind = NONE;
    int64_t id = 0;

    explicit operator bool() const { return kind != NONE; }
    bool operator==(const PathElement &) const = default;

    // The element a value is; NONE for anything else.
    static PathElement of(const PropertyValue &value);

    static PropertyValue node(int64_t id, const PropertyMap &properties);
    static PropertyValue relationship(const Edge &edge, const std::string &typeName, const PropertyMap &properties);
    // The naming entries alone: what an entity compares as against elements.
    PropertyValue identity() const;

    // Whether key is one of the naming entries of an element of this kind.
    static bool namingKey(Kind kind, const std::string &key);
    // value with every element inside it (at any depth) carrying the current
    // properties of an entity the running statement wrote; unchanged when it
    // wrote none of them.
    static void refresh(PropertyValue &value);
};

} // namespace graph::query::expressions
