#include <algorithm>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "query/ir/ClauseRecords.hpp"
#include "query/logical/LogicalJoinOperators.hpp"
#include "query/logical/LogicalTraversalOperators.hpp"
#include "query/planner/ExpressionWalks.hpp"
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

    // A property map entry computed from the row waits here until every
    // variable it reads is bound, wherever the chain started.
    struct PendingCheck {
        std::string variable;
        std::string key;
        ExpressionPtr value;
        std::set<std::string> reads;
    };
    std::vector<PendingCheck> pending;

    bool isBound(const std::string &name) const { return !name.empty() && bound.count(name) != 0; }

    Plan addMapChecks(Plan plan, const std::string &variable, const ir::PropertyExpressionMap &expressions) {
        if (readyNow(expressions).size() == expressions.size()) {
            plan = addPropertyExpressionFilters(std::move(plan), variable, expressions);
            return applyReady(std::move(plan), false);
        }
        for (const auto &[key, value] : expressions) {
            PendingCheck check{variable, key, value, {}};
            collectReferencedVariables(value.get(), check.reads);
            pending.push_back(std::move(check));
        }
        return applyReady(std::move(plan), false);
    }

    // Filters for the pending checks whose reads are bound (all of them when
    // the clause ends): one conjunction per variable, as the map was written.
    Plan applyReady(Plan plan, bool all) {
        std::vector<PendingCheck> waiting;
        std::vector<std::pair<std::string, ir::PropertyExpressionMap>> ready;
        for (PendingCheck &check : pending) {
            if (!all && !readsBound(check.reads)) {
                waiting.push_back(std::move(check));
                continue;
            }
            auto group = std::find_if(ready.begin(), ready.end(),
                                      [&check](const auto &entry) { return entry.first == check.variable; });
            if (group == ready.end())
                group = ready.insert(ready.end(), {check.variable, {}});
            group->second.emplace(check.key, check.value);
        }
        for (const auto &[variable, expressions] : ready)
            plan = addPropertyExpressionFilters(std::move(plan), variable, expressions);
        pending = std::move(waiting);
        return plan;
    }

    bool readsBound(const std::set<std::string> &reads) const {
        return std::all_of(reads.begin(), reads.end(), [this](const std::string &name) { return bound.count(name) != 0; });
    }

    // The entries of expressions that read only bound variables.
    ir::PropertyExpressionMap readyNow(const ir::PropertyExpressionMap &expressions) const {
        ir::PropertyExpressionMap now;
        for (const auto &[key, value] : expressions) {
            std::set<std::string> reads;
            collectReferencedVariables(value.get(), reads);
            if (readsBound(reads))
                now.emplace(key, value);
        }
        return now;
    }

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

std::unordered_set<std::string> LogicalPlanBuilder::boundNamesOf(const Plan &plan) {
    BoundAfterMatch kept = std::exchange(boundAfterMatch_, {});
    if (plan && kept.top == plan.get() && kept.serial == plan->serial())
        return std::move(kept.names);
    std::unordered_set<std::string> names;
    for (std::string &name : outputsOf(plan))
        if (!name.empty())
            names.insert(std::move(name));
    return names;
}

// Every name the clause's plan adds is bound in scope as it is planned.
Plan LogicalPlanBuilder::rememberBound(Plan plan, MatchScope &scope) {
    if (plan)
        boundAfterMatch_ = {plan.get(), plan->serial(), std::move(scope.bound)};
    return plan;
}

Plan LogicalPlanBuilder::planMatch(const ir::MatchClause &clause, Plan plan) {
    if (clause.patterns.empty())
        return plan;
    MatchScope scope;
    scope.bound = boundNamesOf(plan);
    scope.nameRelationships = relationshipCount(clause) >= 2;

    if (!clause.optional) {
        for (const ir::PatternPartAST &part : clause.patterns)
            plan = planPatternPart(part, std::move(plan), scope);
        plan = scope.applyReady(std::move(plan), true);
        if (clause.where)
            plan = std::make_unique<LogicalFilter>(std::move(plan), clause.where);
        return rememberBound(std::move(plan), scope);
    }

    // The optional side is matched from each incoming row (the single-row leaf
    // receives it), so it continues from the row's bindings; as the first
    // clause it is matched from one empty row and keeps that row when nothing
    // matches.
    Plan left = requireInput(std::move(plan), "OPTIONAL MATCH", 0);
    Plan optional = std::make_unique<LogicalSingleRow>();
    for (const ir::PatternPartAST &part : clause.patterns)
        optional = planPatternPart(part, std::move(optional), scope);
    optional = scope.applyReady(std::move(optional), true);
    if (clause.where)
        optional = std::make_unique<LogicalFilter>(std::move(optional), clause.where);
    return rememberBound(
        std::make_unique<LogicalOptionalMatch>(std::move(left), std::move(optional), requiredVariables(clause)), scope);
}

Plan LogicalPlanBuilder::planPatternPart(const ir::PatternPartAST &part, Plan plan, MatchScope &scope) {
    const bool named = !part.variable.empty();
    const ir::PatternElementAST &element = part.element;
    const size_t hops = element.chain.size();
    auto nodeAt = [&element](size_t i) -> const ir::NodePatternAST & {
        return i == 0 ? element.node : element.chain[i - 1].node;
    };

    // Nodes and edges of a named path and entities with property expressions
    // are referred to later, so unnamed ones get generated names. So do the
    // unnamed nodes of a part that continues earlier rows: those rows may hold
    // another part's unnamed node, which a shared empty name would join to
    // this one's.
    const bool continuesRows = plan != nullptr;
    std::vector<std::string> nodeNames;
    std::vector<std::string> edgeNames;
    auto nodeName = [&](const ir::NodePatternAST &node) {
        if (!node.variable.empty())
            return node.variable;
        return named || continuesRows || !node.propertyExpressions.empty() ? nextAnonymousName() : std::string();
    };
    nodeNames.push_back(nodeName(element.node));
    for (const ir::PatternSegmentAST &segment : element.chain) {
        const ir::RelationshipPatternAST &relationship = segment.relationship;
        edgeNames.push_back(!relationship.variable.empty() ? relationship.variable
                            : named || scope.nameRelationships || !relationship.propertyExpressions.empty()
                                ? nextAnonymousName()
                                : std::string());
        nodeNames.push_back(nodeName(segment.node));
    }

    // Start from the first bound node, walking right from it and then back
    // left against the arrows, so a pattern that reaches a bound node never
    // scans for its start.
    size_t pivot = 0;
    if (!scope.isBound(nodeNames[0]))
        for (size_t i = 1; i <= hops && pivot == 0; ++i)
            if (scope.isBound(nodeNames[i]))
                pivot = i;

    const ir::NodePatternAST &start = nodeAt(pivot);
    const std::string &startName = nodeNames[pivot];
    if (scope.isBound(startName)) {
        // Entries that can be read now join the node's other checks.
        ir::NodePatternAST checked = start;
        checked.propertyExpressions = scope.readyNow(start.propertyExpressions);
        plan = addBoundNodeChecks(std::move(plan), startName, checked, hops > 0);
        ir::PropertyExpressionMap later;
        for (const auto &[key, value] : start.propertyExpressions)
            if (checked.propertyExpressions.count(key) == 0)
                later.emplace(key, value);
        plan = scope.addMapChecks(std::move(plan), startName, later);
    } else {
        auto scan = std::make_unique<LogicalNodeScan>(startName, start.labels, start.properties);
        scan->propertyMapExpression = start.propertiesParameter;
        plan = plan ? std::make_unique<LogicalJoin>(std::move(plan), std::move(scan)) : Plan(std::move(scan));
        scope.bind(startName);
        plan = scope.addMapChecks(std::move(plan), startName, start.propertyExpressions);
    }

    auto hop = [&](size_t index, bool backwards) {
        const ir::RelationshipPatternAST &relationship = element.chain[index].relationship;
        const size_t sourceIndex = backwards ? index + 1 : index;
        const size_t targetIndex = backwards ? index : index + 1;
        const ir::NodePatternAST &target = nodeAt(targetIndex);
        const std::string &targetName = nodeNames[targetIndex];
        const std::string direction = !backwards                        ? relationship.direction
                                      : relationship.direction == "out" ? std::string("in")
                                      : relationship.direction == "in"  ? std::string("out")
                                                                        : relationship.direction;
        const bool targetBound = scope.isBound(targetName);
        // An edge an earlier clause bound: match a fresh one and keep it only
        // when it is that edge.
        std::string edge = edgeNames[index];
        std::string boundEdge;
        if (scope.isBound(edge)) {
            boundEdge = edge;
            edge = nextAnonymousName();
            // A plain value there is an error and null matches nothing; a
            // variable-length one holds the list of its relationships.
            if (!relationship.isVariableLength)
                plan = addBoundEntityCheck(std::move(plan), boundEdge, false);
        }

        if (relationship.isVariableLength) {
            if (!relationship.propertyExpressions.empty() || relationship.propertiesParameter)
                throw std::runtime_error("Property expressions on a variable-length relationship are not supported");
            auto step = std::make_unique<LogicalVarLengthTraversal>(
                std::move(plan), nodeNames[sourceIndex], edge, targetName, firstType(relationship), direction,
                relationship.minHops, relationship.maxHops, target.labels, target.properties);
            step->edgePropertyFilters = relationship.properties;
            step->edgeTypes = alternativeTypes(relationship);
            step->targetBound = targetBound;
            step->distinctFromEdges = scope.clauseEdges;
            step->targetPropertyMapExpression = target.propertiesParameter;
            step->reversed = backwards;
            plan = std::move(step);
        } else {
            auto step = std::make_unique<LogicalTraversal>(std::move(plan), nodeNames[sourceIndex], edge, targetName,
                                                           firstType(relationship), direction, target.labels,
                                                           target.properties, relationship.properties);
            step->edgeTypes = alternativeTypes(relationship);
            step->targetBound = targetBound;
            step->distinctFromEdges = scope.clauseEdges;
            step->targetPropertyMapExpression = target.propertiesParameter;
            step->edgePropertyMapExpression = relationship.propertiesParameter;
            plan = std::move(step);
        }
        if (!boundEdge.empty())
            plan = std::make_unique<LogicalFilter>(std::move(plan), equality(edge, "", variableExpression(boundEdge)));
        if (!edge.empty())
            scope.clauseEdges.push_back(edge);
        edgeNames[index] = edge;
        scope.bind(edge);
        scope.bind(targetName);
        plan = scope.addMapChecks(std::move(plan), targetName, target.propertyExpressions);
        plan = scope.addMapChecks(std::move(plan), edge, relationship.propertyExpressions);
    };
    for (size_t i = pivot; i < hops; ++i)
        hop(i, false);
    for (size_t i = pivot; i > 0; --i)
        hop(i - 1, true);

    if (named) {
        std::vector<std::string> pathNodes;
        std::vector<std::string> pathEdges;
        for (const std::string &name : nodeNames)
            if (!name.empty())
                pathNodes.push_back(name);
        for (const std::string &name : edgeNames)
            if (!name.empty())
                pathEdges.push_back(name);
        plan = std::make_unique<LogicalNamedPath>(std::move(plan), part.variable, std::move(pathNodes),
                                                  std::move(pathEdges));
        scope.bind(part.variable);
    }
    return plan;
}

} // namespace graph::query::planner
