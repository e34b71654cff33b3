#pragma once

#include "storage/records/Edge.hpp"
#include "storage/records/Node.hpp"
#include "values/PropertyValue.hpp"

#include <string>
#include <variant>
#include <vector>

namespace graph::query {

// One result cell: a value, or a full copy of a bound node or edge record
// (with its in-memory property map).
using ResultValue = std::variant<PropertyValue, Node, Edge>;

// One result row: cell i belongs to column i. A row shorter than the columns
// leaves the rest null.
using ResultRow = std::vector<ResultValue>;

// The materialized result of one statement. Plain data; owned by whoever holds it.
struct QueryResult {
    // The rows in the order the plan produced them.
    std::vector<ResultRow> rows;
    // Column names in the plan's order (a name may repeat).
    std::vector<std::string> columns;
    double elapsedMs = 0;
    std::vector<std::string> messages;
};

} // namespace graph::query
