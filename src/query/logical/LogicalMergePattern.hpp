#pragma once

#include <string>
#include <vector>

#include "query/logical/LogicalCreateMergeOperators.hpp"

namespace graph::query::logical {

// One node of a merged pattern. A name the input rows bind is used as it is;
// anonymous nodes carry generated names so two of them never meet.
struct MergePatternNode {
    std::string variable;
    std::vector<std::string> labels;
    PropertyMap properties;
    PropertyExpressions propertyExpressions;
};

// The relationship between nodes i and i + 1 of a merged pattern; direction
// "out" runs from node i to node i + 1, "in" the other way, "both" either.
struct MergePatternEdge {
    std::string variable;
    std::string edgeType;
    std::string direction;
    PropertyMap properties;
    PropertyExpressions propertyExpressions;
};

// MERGE of a pattern with relationships, once per input row: every way the
// whole pattern matches from the row's bound nodes gives a row and the ON
// MATCH items; when none does, every node the row does not bind and every
// relationship is created, and the row gets the ON CREATE items.
class LogicalMergePattern : public LogicalOperator {
public:
    LogicalMergePattern(std::vector<MergePatternNode> nodes, std::vector<MergePatternEdge> edges,
                        std::vector<MergeSetItem> onCreate, std::vector<MergeSetItem> onMatch, LogicalPlan input)
        : nodes(std::move(nodes)), edges(std::move(edges)), onCreate(std::move(onCreate)), onMatch(std::move(onMatch)),
          input(std::move(input)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::MergePattern; }
    std::vector<LogicalOperator *> getChildren() const override { return presentInputs({&input}); }
    std::vector<std::string> getOutputVariables() const override;
    LogicalPlan clone() const override;
    std::string toString() const override { return "MergePattern(" + patternText() + ")"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    // The node and relationship names in pattern order, each once, no blanks.
    std::vector<std::string> patternVariables() const;
    // The names, types and arrows: "(a)-[r:R]->(b)<-[:S]-(c)".
    std::string patternText() const;

    // edges.size() + 1 == nodes.size()
    std::vector<MergePatternNode> nodes;
    std::vector<MergePatternEdge> edges;
    std::vector<MergeSetItem> onCreate;
    std::vector<MergeSetItem> onMatch;
    LogicalPlan input;
};

} // namespace graph::query::logical
