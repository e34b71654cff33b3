#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "query/execution/Record.hpp"
#include "values/PropertyType.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::execution {

// How a pattern treats a name an earlier clause bound, wherever the name
// stands (a start or end node, a relationship, a pattern expression's ends):
// the row's entity is matched, and so is the entity of a path element held
// there; a null matches nothing, and a plain value (a number, a map, a list)
// is an error naming its type, never an empty match.

// Throws when the row holds name as a non-null value other than a path
// element of the kind wanted; what names the entity the pattern needs there
// ("a node", "a relationship").
inline void refuseValueAsEntity(const Record &row, const std::string &name, const char *what) {
    const auto value = row.values().find(name);
    if (value == row.values().end() || value->second.getType() == PropertyType::NULL_TYPE)
        return;
    const EntityMark wanted = std::string_view(what) == "a node" ? EntityMark::NODE : EntityMark::RELATIONSHIP;
    const EntityMark mark = value->second.entityMark();
    if (mark == wanted)
        return;
    if (mark != EntityMark::NONE)
        throw std::runtime_error("Variable `" + name + "` holds " +
                                 (mark == EntityMark::NODE ? "a node" : "a relationship") + ", not " + what);
    throw std::runtime_error("Variable `" + name + "` holds a value of type " + valueTypeName(value->second.getType()) +
                             ", not " + what);
}

inline void refuseValueAsNode(const Record &row, const std::string &name) { refuseValueAsEntity(row, name, "a node"); }

// Throws when the row binds name to an entity of the other kind (node set:
// a relationship where a node is needed; else the reverse). Planning cannot
// see the kind of every name (CALL output, coalesce, CASE), and such a name
// is bound all the same: taken for a free one it would match or merge any
// node.
inline void refuseOtherEntity(const Record &row, const std::string &name, bool node) {
    const bool other = node ? !row.nodes().contains(name) && row.edges().contains(name)
                            : !row.edges().contains(name) && row.nodes().contains(name);
    if (other)
        throw std::runtime_error("Variable `" + name + "` holds " +
                                 (node ? "a relationship, not a node" : "a node, not a relationship"));
}

// The id of the node the row binds under name, as an entity or a path
// element; 0 for none and for null (after the checks above).
inline int64_t patternNodeId(const Record &row, const std::string &name) {
    if (const auto node = row.nodes().find(name); node != row.nodes().end())
        return node->second.id;
    refuseOtherEntity(row, name, true);
    refuseValueAsNode(row, name);
    const auto value = row.values().find(name);
    return value != row.values().end() && value->second.entityMark() == EntityMark::NODE ? value->second.asInteger()
                                                                                         : 0;
}

inline const Edge *patternEdge(const Record &row, const std::string &name) {
    const auto edge = row.edges().find(name);
    if (edge != row.edges().end())
        return &edge->second;
    refuseOtherEntity(row, name, false);
    refuseValueAsEntity(row, name, "a relationship");
    return nullptr;
}

} // namespace graph::query::execution
