#pragma once

#include <string>
#include <tuple>
#include <vector>

namespace graph::query::indexes {

// One entry of the index list kept in system state "sys.indexes". The field
// name is the index name; the field value is
//   entity "|" type "|" label "|" properties
// with no escaping (a "|" inside a name shifts the fields when read back).
//   entity      "node" | "edge"
//   type        "label" | "property" | "composite" | "vector" ("VECTOR" read too)
//   label       label or edge type given at creation; "" for built-in indexes
//   properties  one name, or names joined with "," (composite); "" for labels
struct IndexMetadata {
    std::string name;
    std::string entity;
    std::string type;
    std::string label;
    std::string properties;
};

// One row of IndexManager::listIndexes: name, entity, type, label, properties.
using IndexInfo = std::tuple<std::string, std::string, std::string, std::string, std::string>;

inline constexpr const char *kIndexMetadataKey = "sys.indexes";

// "property index 'n' on :L(k)", for messages that name an existing index.
std::string describeIndex(const IndexMetadata &metadata);

std::string serializeIndexMetadata(const IndexMetadata &metadata);

inline bool isVectorIndexType(const std::string &type) { return type == "vector" || type == "VECTOR"; }

// Fewer than four "|"-separated fields: writes "[Error] Corrupt Metadata: <value>
// size: <n>" to standard error and returns entity and type "unknown".
IndexMetadata parseIndexMetadata(const std::string &name, const std::string &value);

// Splits like a line reader with `separator` as line end: every separator ends
// a field (so "a||b" has an empty middle field); text after the last separator
// is a field only when not empty.
std::vector<std::string> splitFields(const std::string &text, char separator);

} // namespace graph::query::indexes
