#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "query/execution/Record.hpp"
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

// A fixed test of one row, built at conversion for the parts of a pattern an
// access path or a traversal does not check itself. Owns everything it reads
// besides the row and the context (which may be null), and only reads, so a
// filter may call it from several threads at once.
using RowPredicate = std::function<bool(const Record &, const ExecutionContext *)>;

// The pattern-property rule shared by every check of a written property
// against a stored one: a null never matches (not even a stored null, as
// `n.a = null` is never true) and numbers compare by value, as in WHERE.
bool propertyMatches(const PropertyValue &stored, const PropertyValue &wanted);

// value and the other stored forms of a number that WHERE would call equal
// (2 and 2.0): an index keys them apart, so a lookup asks for each.
std::vector<PropertyValue> numericForms(const PropertyValue &value);

// v within the bounds (a null bound is open). A bound compares with v only
// when both are numbers (by value) or both of one kind; otherwise v fails.
bool withinRange(const PropertyValue &v, const PropertyValue &lower, const PropertyValue &upper, bool lowerInclusive,
                 bool upperInclusive);

// The node bound under variable carries every label id (an empty list passes).
RowPredicate labelPredicate(std::string variable, std::vector<int64_t> labelIds);
// The node (or edge) bound under variable carries every (key, value) pair.
RowPredicate nodePropertiesPredicate(std::string variable, std::vector<std::pair<std::string, PropertyValue>> pairs);
RowPredicate edgePropertiesPredicate(std::string variable, std::vector<std::pair<std::string, PropertyValue>> pairs);
RowPredicate rangePredicate(std::string variable, std::string key, PropertyValue lower, PropertyValue upper,
                            bool lowerInclusive, bool upperInclusive);
// A properties map given as a whole ($props): evaluated per row (with the
// run's parameters); every entry must match the entity's property. A result
// that is not a map fails the row.
RowPredicate propertyMapPredicate(std::string variable, bool edge, std::shared_ptr<expressions::Expression> map,
                                  storage::DataManager *dataManager);

} // namespace graph::query::execution::operators
