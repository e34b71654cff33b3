/*
 * Turns an operator kind into its printable name, using the enum's number as the index into a
 * constant table.
 */
#include "query/logical/LogicalOperatorType.hpp"

#include <array>
#include <string_view>

namespace graph::query::logical {

namespace {

// Entry i must name the kind numbered i: LoadCsv is 39 and sits at index 39. One name too few
// would still compile, leaving an empty last entry.
constexpr std::array<std::string_view, 42> kNames = {
    "NodeScan",
    "Filter",
    "Project",
    "Aggregate",
    "Sort",
    "Limit",
    "Skip",
    "Join",
    "OptionalMatch",
    "Traversal",
    "VarLengthTraversal",
    "Unwind",
    "Union",
    "SingleRow",
    "CreateNode",
    "CreateEdge",
    "Set",
    "Delete",
    "Remove",
    "MergeNode",
    "MergeEdge",
    "CreateIndex",
    "DropIndex",
    "ShowIndexes",
    "CreateVectorIndex",
    "CreateConstraint",
    "DropConstraint",
    "ShowConstraints",
    "TransactionControl",
    "ListConfig",
    "SetConfig",
    "CallProcedure",
    "ShortestPath",
    "VectorSearch",
    "TrainVectorIndex",
    "Explain",
    "Profile",
    "Foreach",
    "CallSubquery",
    "LoadCsv",
    "NamedPath",
    "MergePattern",
};

} // namespace

std::string operatorTypeName(LogicalOperatorType type) {
    const auto value = static_cast<int32_t>(type);
    // A cast can put any int32_t into the enum, so both ends are checked; 42 is the first value
    // rejected above.
    if (value < 0 || value >= static_cast<int32_t>(kNames.size()))
        return "Unknown";
    return std::string(kNames[static_cast<size_t>(value)]);
}

} // namespace graph::query::logical
