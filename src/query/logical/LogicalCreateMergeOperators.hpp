#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "query/logical/LogicalOperator.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::logical {

// Property values computed per row, by key.
using PropertyExpressions = std::unordered_map<std::string, ExpressionPtr>;

// Copy of a property-expression map whose expressions are cloned.
PropertyExpressions clonePropertyExpressions(const PropertyExpressions &expressions);

// One assignment of ON CREATE SET or ON MATCH SET. kind uses the SetItem
// codes (0 property, 1 label in propertyKey, 2 merge of the map value,
// 3 replacement by the map value), so labels and maps written there survive.
struct MergeSetItem {
    MergeSetItem(std::string variable, std::string propertyKey, ExpressionPtr value, int32_t kind = 0)
        : variable(std::move(variable)), propertyKey(std::move(propertyKey)), value(std::move(value)), kind(kind) {}
    std::string variable;
    std::string propertyKey;
    ExpressionPtr value;
    int32_t kind;
};

std::vector<MergeSetItem> cloneMergeSetItems(const std::vector<MergeSetItem> &items);

// Creates one node per input row (one in all without input). Its properties
// are literalProperties, then propertyExpressions, then the entries of the
// map propertyMapExpression yields ($props), each evaluated per row.
class LogicalCreateNode : public LogicalOperator {
public:
    LogicalCreateNode(std::string variable, std::vector<std::string> labels, PropertyMap literalProperties,
                      PropertyExpressions propertyExpressions, LogicalPlan input)
        : variable(std::move(variable)), labels(std::move(labels)), literalProperties(std::move(literalProperties)),
          propertyExpressions(std::move(propertyExpressions)), input(std::move(input)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::CreateNode; }
    std::vector<LogicalOperator *> getChildren() const override { return presentInputs({&input}); }
    std::vector<std::string> getOutputVariables() const override;
    LogicalPlan clone() const override;
    std::string toString() const override { return "CreateNode(" + variable + ")"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    std::string variable;
    std::vector<std::string> labels;
    PropertyMap literalProperties;
    PropertyExpressions propertyExpressions;
    LogicalPlan input;
    ExpressionPtr propertyMapExpression;
};

// Creates one edge from sourceVariable to targetVariable per input row; its
// properties are built like those of LogicalCreateNode.
class LogicalCreateEdge : public LogicalOperator {
public:
    LogicalCreateEdge(std::string variable, std::string edgeType, PropertyMap properties, std::string sourceVariable,
                      std::string targetVariable, LogicalPlan input)
        : variable(std::move(variable)), edgeType(std::move(edgeType)), properties(std::move(properties)),
          sourceVariable(std::move(sourceVariable)), targetVariable(std::move(targetVariable)),
          input(std::move(input)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::CreateEdge; }
    std::vector<LogicalOperator *> getChildren() const override { return presentInputs({&input}); }
    std::vector<std::string> getOutputVariables() const override;
    LogicalPlan clone() const override;
    std::string toString() const override { return "CreateEdge(" + variable + ":" + edgeType + ")"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    std::string variable;
    std::string edgeType;
    PropertyMap properties;
    std::string sourceVariable;
    std::string targetVariable;
    LogicalPlan input;
    PropertyExpressions propertyExpressions;
    ExpressionPtr propertyMapExpression;
};

// Matches or creates one node per input row; the key is properties plus
// propertyExpressions evaluated against the row.
class LogicalMergeNode : public LogicalOperator {
public:
    LogicalMergeNode(std::string variable, std::vector<std::string> labels, PropertyMap properties,
                     std::vector<MergeSetItem> onCreate, std::vector<MergeSetItem> onMatch, LogicalPlan input)
        : variable(std::move(variable)), labels(std::move(labels)), properties(std::move(properties)),
          onCreate(std::move(onCreate)), onMatch(std::move(onMatch)), input(std::move(input)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::MergeNode; }
    std::vector<LogicalOperator *> getChildren() const override { return presentInputs({&input}); }
    std::vector<std::string> getOutputVariables() const override;
    LogicalPlan clone() const override;
    std::string toString() const override { return "MergeNode(" + variable + ")"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    std::string variable;
    std::vector<std::string> labels;
    PropertyMap properties;
    std::vector<MergeSetItem> onCreate;
    std::vector<MergeSetItem> onMatch;
    LogicalPlan input;
    PropertyExpressions propertyExpressions;
};

// Matches or creates one edge between the bound end nodes per input row.
class LogicalMergeEdge : public LogicalOperator {
public:
    LogicalMergeEdge(std::string sourceVariable, std::string edgeVariable, std::string targetVariable,
                     std::string edgeType, std::string direction, PropertyMap properties,
                     std::vector<MergeSetItem> onCreate, std::vector<MergeSetItem> onMatch, LogicalPlan input)
        : input(std::move(input)), sourceVariable(std::move(sourceVariable)), edgeVariable(std::move(edgeVariable)),
          targetVariable(std::move(targetVariable)), edgeType(std::move(edgeType)), direction(std::move(direction)),
          properties(std::move(properties)), onCreate(std::move(onCreate)), onMatch(std::move(onMatch)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::MergeEdge; }
    std::vector<LogicalOperator *> getChildren() const override { return presentInputs({&input}); }
    std::vector<std::string> getOutputVariables() const override;
    LogicalPlan clone() const override;
    std::string toString() const override { return "MergeEdge(" + edgeVariable + ":" + edgeType + ")"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan input;
    std::string sourceVariable;
    std::string edgeVariable;
    std::string targetVariable;
    std::string edgeType;
    std::string direction;
    PropertyMap properties;
    std::vector<MergeSetItem> onCreate;
    std::vector<MergeSetItem> onMatch;
    PropertyExpressions propertyExpressions;
};

} // namespace graph::query::logical
