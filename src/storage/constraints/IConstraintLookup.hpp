#pragma once

#include "values/PropertyValue.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace graph::storage::constraints {

// How the uniqueness constraints find entities that already hold a value:
// ids, in ascending order, of the live entities of one kind (nodes or edges)
// that carry `label` (a node label, or the edge type) and whose `property`
// equals `value` (same type and PropertyValue::operator==). Entities of other
// labels never count. Implementations answer from an index when it can answer
// exactly and scan otherwise; the pending changes of the running write
// transaction are included.
class IConstraintLookup {
public:
    virtual ~IConstraintLookup() = default;

    virtual std::vector<std::int64_t> findIds(const std::string &label, const std::string &property,
                                              const PropertyValue &value) = 0;
};

} // namespace graph::storage::constraints
