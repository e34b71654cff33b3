#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/ListLiteralExpression.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/ir/ClauseRecords.hpp"
#include "query/logical/LogicalJoinOperators.hpp"
#include "query/logical/LogicalTraversalOperators.hpp"
#include "query/planner/LogicalPlanBuilder.hpp"
#include "query/planner/PatternPredicates.hpp"

namespace graph::query::planner {

using namespace logical;
using Plan = LogicalPlanBuilder::Plan;

// What one MATCH (all its parts) has bound so far and which edges it matched.
struct LogicalPlanBuilder::MatchScope {
    std::unordered_set<std::string> bound;
    std::vector<std::string> clauseEdges;
    // Unnamed relationships get names when the clause must tell its edges
    // apart (two or more relationship patterns).
    bool nameRelationships = false;

    bool isBound(const std::string &name) const { return !name.empty() && bound.count(name) != 0; }
    void bind(const std::string &name) {
        if (!name.empty())
            bound.insert(name);
    }
};

namespace {

size_t relationshipCount(const ir::MatchClause &clause) {
    size_t count = 0;
    for (const ir::PatternPartAST &part : clause.patterns)
        count += part.element.chain.size();
    return count;
}

// The optional match binds these to null where nothing matches: every name
// the pattern writes, in first appearance, then the path names.
std::vector<std::string> requiredVariables(const ir::MatchClause &clause) {
    std::vector<std::string> names;
    auto add = [&names](const std::string &name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    };
    for (const ir::PatternPartAST &part : clause.patterns) {
        add(part.element.node.variable);
        for (const ir::PatternSegmentAST &segment : part.element.chain) {
            add(segment.relationship.variable);
            add(segment.node.variable);
        }
    }
    for (const ir::PatternPartAST &part : clause.patterns)
        add(part.variable);
    return names;
}

std::string firstType(const ir::RelationshipPatternAST &relationship) {
    if (!relationship.type.empty() || relationship.types.empty())
        return relationship.type;
    return relationship.types.front();
}

std::vector<std::string> alternativeTypes(const ir::RelationshipPatternAST &relationship) {
    return relationship.types.size() > 1 ? relationship.types : std::vector<std::string>{};
}

} // namespace

Plan LogicalPlanBuilder::planMatch(const ir::MatchClause &clause, Plan plan) {
    if (clause.patterns.empty())
        return plan;
    MatchScope scope;
    for (const std::string &name : outputsOf(plan))
        scope.bind(name);
    scope.nameRelationships = relationshipCount(clause) >= 2;

    if (!clause.optional) {
        for (const ir::PatternPartAST &part : clause.patterns)
            plan = planPatternPart(part, std::move(plan), scope);
        if (clause.where)
            plan = std::make_unique<LogicalFilter>(std::move(plan), clause.where);
        return plan;
    }

    // The optional side is matched from each incoming row (the single-row leaf
    // receives it), so it continues from the row's bindings; as the first
    // clause it is matched from one empty row and keeps that row when nothing
    // matches.
    Plan left = requireInput(std::move(plan), "OPTIONAL MATCH", 0);
    Plan optional = std::make_unique<LogicalSingleRow>();
    for (const ir::PatternPartAST &part : clause.patterns)
        optional = planPatternPart(part, std::move(optional), scope);
    if (clause.where)
        optional = std::make_unique<LogicalFilter>(std::move(optional), clause.where);
    return std::make_unique<LogicalOptionalMatch>(std::move(left), std::move(optional), requiredVariables(clause));
}

Plan LogicalPlanBuilder::planPatternPart(const ir::PatternPartAST &part, Plan plan, MatchScope &scope) {
    const bool named = !part.variable.empty();
    // Nodes and edges of a named path and entities with property expressions
    // are referred to later, so unnamed ones get generated names.
    auto nodeName = [&](const ir::NodePatternAST &node) {
        if (!node.variable.empty())
            return node.variable;
        return named || !node.propertyExpressions.empty() ? nextAnonymousName() : std::string();
    };
    auto edgeName = [&](const ir::RelationshipPatternAST &relationship) {
        if (!relationship.variable.empty())
            return relationship.variable;
        return named || scope.nameRelationships || !relationship.propertyExpressions.empty() ? nextAnonymousName()
                                                                                             : std::string();
    };

    const ir::NodePatternAST &start = part.element.node;
    const std::string startName = nodeName(start);
    std::vector<std::string> pathNodes;
    std::vector<std::string> pathEdges;
    if (!startName.empty())
        pathNodes.push_back(startName);

    if (scope.isBound(startName)) {
        plan = addBoundNodeChecks(std::move(plan), startName, start);
    } else {
        auto scan = std::make_unique<LogicalNodeScan>(startName, start.labels, start.properties);
        scan->propertyMapExpression = start.propertiesParameter;
        plan = plan ? std::make_unique<LogicalJoin>(std::move(plan), std::move(scan)) : Plan(std::move(scan));
        plan = addPropertyExpressionFilters(std::move(plan), startName, start.propertyExpressions);
        scope.bind(startName);
    }

    std::string current = startName;
    for (const ir::PatternSegmentAST &segment : part.element.chain) {
        const ir::RelationshipPatternAST &relationship = segment.relationship;
        const ir::NodePatternAST &target = segment.node;
        std::string edge = edgeName(relationship);
        const std::string targetName = nodeName(target);
        const bool targetBound = scope.isBound(targetName);
        // An edge an earlier clause bound: match a fresh one and keep it only
        // when it is that edge.
        std::string boundEdge;
        if (scope.isBound(edge)) {
            boundEdge = edge;
            edge = nextAnonymousName();
        }

        if (relationship.isVariableLength) {
            if (!relationship.propertyExpressions.empty() || relationship.propertiesParameter)
                throw std::runtime_error("Property expressions on a variable-length relationship are not supported");
            auto hop = std::make_unique<LogicalVarLengthTraversal>(
                std::move(plan), current, edge, targetName, firstType(relationship), relationship.direction,
                relationship.minHops, relationship.maxHops, target.labels, target.properties);
            hop->edgePropertyFilters = relationship.properties;
            hop->edgeTypes = alternativeTypes(relationship);
            hop->targetBound = targetBound;
            hop->distinctFromEdges = scope.clauseEdges;
            hop->targetPropertyMapExpression = target.propertiesParameter;
            plan = std::move(hop);
        } else {
            auto hop = std::make_unique<LogicalTraversal>(std::move(plan), current, edge, targetName,
                                                          firstType(relationship), relationship.direction,
                                                          target.labels, target.properties, relationship.properties);
            hop->edgeTypes = alternativeTypes(relationship);
            hop->targetBound = targetBound;
            hop->distinctFromEdges = scope.clauseEdges;
            hop->targetPropertyMapExpression = target.propertiesParameter;
            hop->edgePropertyMapExpression = relationship.propertiesParameter;
            plan = std::move(hop);
        }
        if (!boundEdge.empty())
            plan = std::make_unique<LogicalFilter>(std::move(plan), equality(edge, "", variableExpression(boundEdge)));
        plan = addPropertyExpressionFilters(std::move(plan), targetName, target.propertyExpressions);
        plan = addPropertyExpressionFilters(std::move(plan), edge, relationship.propertyExpressions);

        if (!edge.empty()) {
            scope.clauseEdges.push_back(edge);
            pathEdges.push_back(edge);
        }
        scope.bind(edge);
        scope.bind(targetName);
        if (!targetName.empty())
            pathNodes.push_back(targetName);
        current = targetName;
    }

    if (named) {
        plan = std::make_unique<LogicalNamedPath>(std::move(plan), part.variable, std::move(pathNodes),
                                                  std::move(pathEdges));
        scope.bind(part.variable);
    }
    return plan;
}

} // namespace graph::query::planner
