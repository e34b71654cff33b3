#pragma once

#include <cstdint>
#include <string>

namespace graph::query::logical {

// Kinds of logical operators. The numbers are read by the front end, the
// plan cache decisions and EXPLAIN, so they never change. 29, 30, 32, 33 and
// 34 are named but have no operator class: no plan contains them.
enum class LogicalOperatorType : int32_t {
    NodeScan = 0,
    Filter = 1,
    Project = 2,
    Aggregate = 3,
    Sort = 4,
    Limit = 5,
    Skip = 6,
    Join = 7,
    OptionalMatch = 8,
    Traversal = 9,
    VarLengthTraversal = 10,
    Unwind = 11,
    Union = 12,
    SingleRow = 13,
    CreateNode = 14,
    CreateEdge = 15,
    Set = 16,
    Delete = 17,
    Remove = 18,
    MergeNode = 19,
    MergeEdge = 20,
    CreateIndex = 21,
    DropIndex = 22,
    ShowIndexes = 23,
    CreateVectorIndex = 24,
    CreateConstraint = 25,
    DropConstraint = 26,
    ShowConstraints = 27,
    TransactionControl = 28,
    ListConfig = 29,
    SetConfig = 30,
    CallProcedure = 31,
    ShortestPath = 32,
    VectorSearch = 33,
    TrainVectorIndex = 34,
    Explain = 35,
    Profile = 36,
    Foreach = 37,
    CallSubquery = 38,
    LoadCsv = 39,
    NamedPath = 40,
    MergePattern = 41,
};

// The kind's name ("NodeScan", ...); "Unknown" outside 0-41.
std::string operatorTypeName(LogicalOperatorType type);

} // namespace graph::query::logical
