#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "query/logical/LogicalScanOperators.hpp"

namespace graph::query::logical {

using EdgePropertyFilters = std::unordered_map<std::string, PropertyValue>;

// One hop from the bound sourceVariable along an edge to a neighbour.
// direction is "out", "in" or "both". The fields after the constructor's are
// the builder's binding decisions:
//  - edgeTypes: every type of [:A|B] (an edge of any of them matches); empty
//    means edgeType alone, which is the first type written or empty for none.
//  - targetBound: targetVariable is already bound in the row (expand-into):
//    only edges that reach that node match. Target labels and filters still
//    apply to it.
//  - distinctFromEdges: edge variables bound by earlier hops of the same
//    MATCH; an edge equal to one of them (or inside one, for a list of a
//    variable-length hop) is skipped, so one MATCH never reuses an edge.
//  - the two map expressions: a properties map given as a whole ($props);
//    every entry of the map it yields must equal the entity's property.
class LogicalTraversal : public LogicalOperator {
public:
    LogicalTraversal(LogicalPlan child, std::string sourceVariable, std::string edgeVariable,
                     std::string targetVariable, std::string edgeType, std::string direction,
                     std::vector<std::string> targetLabels, PropertyFilters targetPropertyFilters,
                     EdgePropertyFilters edgePropertyFilters)
        : child(std::move(child)), sourceVariable(std::move(sourceVariable)), edgeVariable(std::move(edgeVariable)),
          targetVariable(std::move(targetVariable)), edgeType(std::move(edgeType)), direction(std::move(direction)),
          targetLabels(std::move(targetLabels)), targetPropertyFilters(std::move(targetPropertyFilters)),
          edgePropertyFilters(std::move(edgePropertyFilters)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Traversal; }
    std::vector<LogicalOperator *> getChildren() const override { return {child.get()}; }
    std::vector<std::string> getOutputVariables() const override;
    LogicalPlan clone() const override;
    std::string toString() const override;
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan child;
    std::string sourceVariable;
    std::string edgeVariable;
    std::string targetVariable;
    std::string edgeType;
    std::string direction;
    std::vector<std::string> targetLabels;
    PropertyFilters targetPropertyFilters;
    EdgePropertyFilters edgePropertyFilters;
    std::vector<std::string> edgeTypes;
    bool targetBound = false;
    std::vector<std::string> distinctFromEdges;
    ExpressionPtr targetPropertyMapExpression;
    ExpressionPtr edgePropertyMapExpression;
};

// A path of minHops to maxHops edges; edgeVariable is bound to the list of
// its edges, and no edge repeats within one path. edgePropertyFilters apply
// to every edge of the path. The binding fields mean what they mean on
// LogicalTraversal. reversed: the hop runs against the written pattern (from
// its right node, bound first, to its left one, with direction flipped); the
// edge list is still bound in written order, left to right.
class LogicalVarLengthTraversal : public LogicalOperator {
public:
    LogicalVarLengthTraversal(LogicalPlan child, std::string sourceVariable, std::string edgeVariable,
                              std::string targetVariable, std::string edgeType, std::string direction, int32_t minHops,
                              int32_t maxHops, std::vector<std::string> targetLabels,
                              PropertyFilters targetPropertyFilters)
        : child(std::move(child)), sourceVariable(std::move(sourceVariable)), edgeVariable(std::move(edgeVariable)),
          targetVariable(std::move(targetVariable)), edgeType(std::move(edgeType)), direction(std::move(direction)),
          minHops(minHops), maxHops(maxHops), targetLabels(std::move(targetLabels)),
          targetPropertyFilters(std::move(targetPropertyFilters)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::VarLengthTraversal; }
    std::vector<LogicalOperator *> getChildren() const override { return {child.get()}; }
    std::vector<std::string> getOutputVariables() const override;
    LogicalPlan clone() const override;
    std::string toString() const override;
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan child;
    std::string sourceVariable;
    std::string edgeVariable;
    std::string targetVariable;
    std::string edgeType;
    std::string direction;
    int32_t minHops;
    int32_t maxHops;
    std::vector<std::string> targetLabels;
    PropertyFilters targetPropertyFilters;
    EdgePropertyFilters edgePropertyFilters;
    std::vector<std::string> edgeTypes;
    bool targetBound = false;
    std::vector<std::string> distinctFromEdges;
    ExpressionPtr targetPropertyMapExpression;
    bool reversed = false;
};

// Binds pathVariable to the path through nodeVariables and edgeVariables
// (path order) of each row.
class LogicalNamedPath : public LogicalOperator {
public:
    LogicalNamedPath(LogicalPlan child, std::string pathVariable, std::vector<std::string> nodeVariables,
                     std::vector<std::string> edgeVariables)
        : child(std::move(child)), pathVariable(std::move(pathVariable)), nodeVariables(std::move(nodeVariables)),
          edgeVariables(std::move(edgeVariables)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::NamedPath; }
    std::vector<LogicalOperator *> getChildren() const override { return {child.get()}; }
    std::vector<std::string> getOutputVariables() const override;
    LogicalPlan clone() const override;
    std::string toString() const override { return "NamedPath(" + pathVariable + ")"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan child;
    std::string pathVariable;
    std::vector<std::string> nodeVariables;
    std::vector<std::string> edgeVariables;
};

} // namespace graph::query::logical
