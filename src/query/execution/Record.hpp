#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "query/execution/Bindings.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Node.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::execution {

// One row of an intermediate result: variables bound to nodes, to edges and
// to values, in three independent lists (a name may be bound in several). The
// row owns copies of everything it binds, so it stays valid whatever happens
// to the stored entities. A value type; not shared between threads while
// being changed.
class Record {
public:
    using NodeMap = Bindings<Node>;
    using EdgeMap = Bindings<Edge>;
    using ValueMap = Bindings<PropertyValue>;

    Record() = default;
    Record(const Record &other) = default;
    // A copy of other with room for more nodes and edges, for a row about to
    // bind them.
    Record(const Record &other, std::size_t nodeRoom, std::size_t edgeRoom)
        : nodes_(other.nodes_, nodeRoom), edges_(other.edges_, edgeRoom), values_(other.values_) {}
    // Leaves the source with three empty lists.
    Record(Record &&other) noexcept;
    Record &operator=(const Record &other) = default;
    Record &operator=(Record &&other) noexcept;
    ~Record() = default;

    // Bind name in one list, replacing an earlier binding of that name there.
    void setNode(const std::string &name, const Node &node);
    void setEdge(const std::string &name, const Edge &edge);
    // The same, taking the entity over: no copy of its property map.
    void setNode(const std::string &name, Node &&node);
    void setEdge(const std::string &name, Edge &&edge);
    void setValue(const std::string &name, const PropertyValue &value);
    void setValue(const std::string &name, PropertyValue &&value);
    // Empties the property map of the node and of the edge bound under name,
    // for rows whose readers need only the entities' identities.
    void dropProperties(const std::string &name);

    // Copies of the bindings; empty when the name is not bound in that list.
    std::optional<Node> getNode(const std::string &name) const;
    std::optional<Edge> getEdge(const std::string &name) const;
    std::optional<PropertyValue> getValue(const std::string &name) const;
    // The same, moving the bound content out (the name stays bound to what
    // is left). For a row read for the last time.
    std::optional<Node> takeNode(const std::string &name);
    std::optional<Edge> takeEdge(const std::string &name);
    std::optional<PropertyValue> takeValue(const std::string &name);

    // Copies every binding of other into this row (nodes, then edges, then
    // values); other's bindings win, bindings only this row has stay.
    void merge(const Record &other);

    // The whole lists, for iteration and for lookups that must not copy.
    const NodeMap &nodes() const { return nodes_; }
    const EdgeMap &edges() const { return edges_; }
    const ValueMap &values() const { return values_; }

private:
    NodeMap nodes_;
    EdgeMap edges_;
    ValueMap values_;
};

} // namespace graph::query::execution
