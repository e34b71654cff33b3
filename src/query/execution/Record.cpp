/*
 * Keeps one row of a running query as three separate maps from variable name to node, edge or
 * plain value. Setters overwrite within their own map only, so one name can be bound in several
 * maps at once. The get methods copy a binding and leave the row readable, while the take methods
 * move it out for a caller that reads the row once.
 */
#include "query/execution/Record.hpp"

namespace graph::query::execution {

Record::Record(Record &&other) noexcept
    : nodes_(std::move(other.nodes_)), edges_(std::move(other.edges_)), values_(std::move(other.values_)) {
    // Leave the source empty, not merely "valid but unspecified".
    other.nodes_.clear();
    other.edges_.clear();
    other.values_.clear();
}

Record &Record::operator=(Record &&other) noexcept {
    // Without this test, assigning a row to itself would reach the clear() calls below and lose
    // all its bindings.
    if (this != &other) {
        nodes_ = std::move(other.nodes_);
        edges_ = std::move(other.edges_);
        values_ = std::move(other.values_);
        other.nodes_.clear();
        other.edges_.clear();
        other.values_.clear();
    }
    return *this;
}

void Record::setNode(const std::string &name, const Node &node) { nodes_.insert_or_assign(name, node); }

void Record::setEdge(const std::string &name, const Edge &edge) { edges_.insert_or_assign(name, edge); }

void Record::setNode(const std::string &name, Node &&node) { nodes_.insert_or_assign(name, std::move(node)); }

void Record::setEdge(const std::string &name, Edge &&edge) { edges_.insert_or_assign(name, std::move(edge)); }

void Record::setValue(const std::string &name, const PropertyValue &value) { values_.insert_or_assign(name, value); }

void Record::setValue(const std::string &name, PropertyValue &&value) {
    values_.insert_or_assign(name, std::move(value));
}

// Strips the properties in place but keeps the binding, in both maps if the name is in both. Plain
// values are untouched, and an unknown name does nothing.
void Record::dropProperties(const std::string &name) {
    if (const auto node = nodes_.find(name); node != nodes_.end())
        node->second.setProperties({});
    if (const auto edge = edges_.find(name); edge != edges_.end())
        edge->second.setProperties({});
}

std::optional<Node> Record::getNode(const std::string &name) const {
    const auto found = nodes_.find(name);
    return found == nodes_.end() ? std::nullopt : std::optional<Node>(found->second);
}

std::optional<Edge> Record::getEdge(const std::string &name) const {
    const auto found = edges_.find(name);
    return found == edges_.end() ? std::nullopt : std::optional<Edge>(found->second);
}

std::optional<PropertyValue> Record::getValue(const std::string &name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? std::nullopt : std::optional<PropertyValue>(found->second);
}

// Moves the node out but leaves its entry in the map. A second take of the same name therefore
// finds the moved-from node, not nullopt, which is why QueryExecutor::run takes cells only when
// all column names differ.
std::optional<Node> Record::takeNode(const std::string &name) {
    const auto found = nodes_.find(name);
    return found == nodes_.end() ? std::nullopt : std::optional<Node>(std::move(found->second));
}

std::optional<Edge> Record::takeEdge(const std::string &name) {
    const auto found = edges_.find(name);
    return found == edges_.end() ? std::nullopt : std::optional<Edge>(std::move(found->second));
}

std::optional<PropertyValue> Record::takeValue(const std::string &name) {
    const auto found = values_.find(name);
    return found == values_.end() ? std::nullopt : std::optional<PropertyValue>(std::move(found->second));
}

// On a shared name the other row wins: {a: 1, b: 2} merged with {b: 3} gives {a: 1, b: 3}. Names
// are compared within each map only, and other keeps its bindings because they are copied.
void Record::merge(const Record &other) {
    if (this == &other)
        return;
    for (const auto &[name, node] : other.nodes_)
        nodes_.insert_or_assign(name, node);
    for (const auto &[name, edge] : other.edges_)
        edges_.insert_or_assign(name, edge);
    for (const auto &[name, value] : other.values_)
        values_.insert_or_assign(name, value);
}

} // namespace graph::query::execution
