#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace graph::query::ir {

// Records of the index and constraint statements; strings as written.

// CREATE INDEX [name] ON :Label(key) or FOR (n:Label) ON (n.a, n.b, ...).
struct CreateIndexClause {
    std::string name;
    std::string label;
    std::vector<std::string> properties;
};

// The OPTIONS keys CREATE VECTOR INDEX reads ("dim" is dimension's other
// name); other keys are ignored. The user reference lists these.
inline constexpr const char *kVectorIndexOptions[] = {"dimension", "dim", "metric"};

// CREATE VECTOR INDEX [name] ON :Label(key) OPTIONS {dimension: n, metric: m}.
struct CreateVectorIndexClause {
    std::string name;
    std::string label;
    std::string property;
    int32_t dimension = 0;
    std::string metric = "L2";
};

// CREATE CONSTRAINT name FOR (n:Label) / ()-[r:TYPE]-() REQUIRE ...
struct CreateConstraintClause {
    std::string name;
    // "node" or "edge".
    std::string entityType;
    // "unique", "not_null", "property_type" or "node_key".
    std::string constraintType;
    std::string label;
    std::vector<std::string> properties;
    // For "property_type": the type name as written.
    std::string propertyType;
};

// DROP INDEX name, or DROP INDEX ON :Label(key) (name empty).
struct DropIndexClause {
    std::string name;
    std::string label;
    std::string property;
};

struct DropConstraintClause {
    std::string name;
    bool ifExists = false;
};

} // namespace graph::query::ir
