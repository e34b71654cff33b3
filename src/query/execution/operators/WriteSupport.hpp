#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "query/execution/Record.hpp"
#include "query/logical/LogicalUpdateOperators.hpp"
#include "values/PropertyValue.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query {
class ExecutionContext;
}

namespace graph::query::expressions {
class Expression;
}

namespace graph::query::execution::operators {

// Helpers of the write operators; not part of any operator's interface.

// The properties a CREATE or MERGE pattern writes: fixed values, values
// computed per row, then the entries of a map computed per row ($props),
// later sources replacing earlier ones key by key.
struct PatternProperties {
    PropertyMap literals;
    std::unordered_map<std::string, std::shared_ptr<expressions::Expression>> expressions;
    std::shared_ptr<expressions::Expression> map;

    // Evaluated against row with the run's parameters; nulls are kept (the
    // caller decides what a null means). A $props that is neither a map nor
    // null fails with "Expected a map of properties for <variable>, got <type>".
    PropertyMap evaluate(const Record &row, storage::DataManager *data, const ExecutionContext *context,
                         const std::string &variable) const;
};

// Where a SET or REMOVE item on variable writes. A node or edge of the row is
// written there; a path element held under the name writes the entity it
// names, which this binds in elements (as stored); unbound or null writes
// nothing. Throws, so that nothing is written, for any other value ("Cannot
// SET `x`: it holds a value of type INTEGER, not a node or a relationship"),
// for a label on a relationship, and for an entity this statement deleted.
void resolveWriteTarget(const Record &row, const std::string &variable, bool label, const char *clause,
                        storage::DataManager &data, Record &elements);

// The node a CREATE or MERGE clause joins a new relationship to, bound
// under variable (a name the pattern shares with an earlier clause). Throws
// when the statement deleted that node, under this name or another: a
// relationship at a node that is gone would be listed by neither end.
void requireLiveEnd(const Node &node, const std::string &variable, const char *clause);

// The row that binds variable for writing: elements when it holds the
// entity of a path element, else row.
Record &writeTargetRow(Record &row, Record &elements, const std::string &variable);

// Applies SET items to the row's entities in order. Property changes are held
// per entity and stored with one write each (see PropertyWriteBatch); labels
// are written at once. The entities end rebound with their stored properties
// and labels, and a later item sees what an earlier one wrote. A property set to null is
// removed; `+=` merges a map (its null entries remove keys); `=` replaces the
// properties by a map's non-null entries. Targets resolve as
// resolveWriteTarget says, for every item before any is applied. A name bound
// both as a node and as an edge counts as the node.
void applySetItems(const std::vector<logical::SetItem> &items, Record &row, storage::DataManager &data,
                   const ExecutionContext *context);

// The node a CREATE or MERGE pattern takes as bound under name: the row's
// node, or the node a path element held there names (as stored; refused by
// name when it no longer exists); nullopt for anything else. A relationship
// bound there is refused.
std::optional<Node> boundPatternNode(const Record &row, const std::string &name, storage::DataManager &data);

} // namespace graph::query::execution::operators
