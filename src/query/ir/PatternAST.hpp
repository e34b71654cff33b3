#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "values/PropertyValue.hpp"

namespace graph::query::expressions {
class Expression;
}

namespace graph::query::ir {

// Records of graph patterns as the front end writes them and the plan
// builder reads them: plain values, copied freely (copies share the
// expressions). Back-quoted names arrive without their back-quotes; absent
// names are empty.

using ExpressionPtr = std::shared_ptr<expressions::Expression>;
using PropertyExpressionMap = std::unordered_map<std::string, ExpressionPtr>;

// (variable:Label {key: value, ...}) or (variable $props).
struct NodePatternAST {
    std::string variable;
    std::vector<std::string> labels;
    // Entries whose values fold to constants, in written order (a key
    // written twice gives two entries).
    std::vector<std::pair<std::string, PropertyValue>> properties;
    // Entries that are evaluated per row; a later key replaces an earlier one.
    PropertyExpressionMap propertyExpressions;
    // The properties given as one map expression ($props); null otherwise.
    ExpressionPtr propertiesParameter;
    // Whether a property map was written, even an empty one.
    bool hasPropertyMap = false;
};

// -[variable:TYPE|OTHER *min..max {key: value}]-> and its variants.
struct RelationshipPatternAST {
    std::string variable;
    // The first type written; types holds every one of [:A|B].
    std::string type;
    std::vector<std::string> types;
    // "out" (->), "in" (<-) or "both" (both heads or none).
    std::string direction = "both";
    std::unordered_map<std::string, PropertyValue> properties;
    PropertyExpressionMap propertyExpressions;
    ExpressionPtr propertiesParameter;
    bool isVariableLength = false;
    int32_t minHops = 1;
    int32_t maxHops = 1;
};

// One hop: the relationship and the node it leads to.
struct PatternSegmentAST {
    RelationshipPatternAST relationship;
    NodePatternAST node;
};

// A start node and its hops in written order.
struct PatternElementAST {
    NodePatternAST node;
    std::vector<PatternSegmentAST> chain;
};

// One comma-separated part of a pattern; variable is the path name of
// p = (...), empty when none.
struct PatternPartAST {
    std::string variable;
    PatternElementAST element;
};

} // namespace graph::query::ir
