#pragma once

#include <string>

namespace graph::storage::constraints {

// The description of one constraint, as listed and as stored in the system
// state "sys.constraints": one STRING field per constraint, named after it,
// holding  entity|type|label|properties|propertyType  (properties joined by
// ",", propertyType empty but for "property_type", so such values end in "|").
// Names containing "|" or "," do not survive this form.
struct ConstraintInfo {
    std::string name;
    std::string entity;       // "node" or "edge"
    std::string type;         // "unique", "not_null", "property_type", "node_key"
    std::string label;        // label or edge type
    std::string properties;   // "a,b"
    std::string propertyType; // as given at creation

    bool operator==(const ConstraintInfo &other) const = default;
};

// The stored field value of info.
std::string serializeConstraintMetadata(const ConstraintInfo &info);

// Splits text at "|" (a trailing "|" adds one empty field); five or more fields
// give entity, type, label, properties, propertyType, further ones are ignored.
// Fewer write "[Error] Corrupt Constraint Metadata: <text> size: <n>" to standard
// error and give {name, "unknown", "unknown", "", "", ""}.
ConstraintInfo parseConstraintMetadata(const std::string &name, const std::string &text);

} // namespace graph::storage::constraints
