#pragma once

#include "storage/records/Edge.hpp"
#include "storage/records/Node.hpp"
#include "values/PropertyValue.hpp"

#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace graph::query {

// One result cell: a value, or a full copy of a bound node or edge record
// (with its in-memory property map).
using ResultValue = std::variant<PropertyValue, Node, Edge>;

// The materialized result of one statement. Plain data; owned by whoever holds it.
struct QueryResult {
    // One map per row, in the order the plan produced them.
    std::vector<std::unordered_map<std::string, ResultValue>> rows;
    // Column names in the plan's order.
    std::vector<std::string> columns;
    double elapsedMs = 0;
    std::vector<std::string> messages;
};

} // namespace graph::query
