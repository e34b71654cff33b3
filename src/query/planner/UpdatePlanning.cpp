/*
 * Turns the writing clauses CREATE, MERGE, SET, REMOVE and DELETE into logical operators. Each
 * planning method takes ownership of the plan built so far, moves it into a new operator as its
 * input and returns the outermost operator, so later clauses sit above earlier ones. Every method
 * marks the builder as writing before it can throw. SET, REMOVE and DELETE refuse an empty plan,
 * while CREATE and MERGE make no such check here. The helpers at the top turn pattern properties,
 * relationship types and SET items into the form the operators take.
 */
#include <algorithm>
#include <stdexcept>

#include "query/ir/ClauseRecords.hpp"
#include "query/logical/LogicalCreateMergeOperators.hpp"
#include "query/logical/LogicalMergePattern.hpp"
#include "query/logical/LogicalUpdateOperators.hpp"
#include "query/planner/LogicalPlanBuilder.hpp"

namespace graph::query::planner {

using namespace logical;
using Plan = LogicalPlanBuilder::Plan;

namespace {

// A later pair with the same key replaces the earlier one.
PropertyMap propertyMapOf(const std::vector<std::pair<std::string, PropertyValue>> &pairs) {
    PropertyMap map;
    for (const auto &[key, value] : pairs)
        map[key] = value;
    return map;
}

// The source map holds each key once, so unlike the pair overload no entry can replace another.
PropertyMap propertyMapOf(const std::unordered_map<std::string, PropertyValue> &properties) {
    return PropertyMap(properties.begin(), properties.end());
}

// The relationship type a CREATE or MERGE writes; [:A|B] names no single one.
std::string singleType(const ir::RelationshipPatternAST &relationship, const char *clause) {
    if (relationship.types.size() > 1)
        throw std::runtime_error(std::string("A single relationship type must be given to ") + clause);
    // A set type wins over the list; otherwise the single listed type is used. With neither given
    // the result is an empty string, not an error, so an untyped relationship reaches the operator
    // as such.
    return relationship.type.empty() && !relationship.types.empty() ? relationship.types.front() : relationship.type;
}

// SET kinds 1 (label), 2 (map merge) and 3 (map replacement) stay; anything
// else assigns a property. A label item becomes one item per label.
template <typename Emit>
void forEachSetItem(const ir::SetItemAST &item, Emit emit) {
    if (item.kind == SetItem::LABEL) {
        // With no label list the label's name is in property, and the loop below adds nothing.
        // With labels {A, B} the loop emits A, then B, and property is ignored.
        if (item.labels.empty())
            emit(SetItem::LABEL, item.property, nullptr);
        for (const std::string &label : item.labels)
            emit(SetItem::LABEL, label, nullptr);
        return;
    }
    const bool map = item.kind == SetItem::MERGE_MAP || item.kind == SetItem::REPLACE_MAP;
    emit(map ? item.kind : SetItem::PROPERTY, item.property, item.value);
}

// Keeps the order of the items. The callback supplies the variable, which forEachSetItem leaves
// out, so this and planSet can share the expansion although their item types take the arguments in
// a different order.
std::vector<MergeSetItem> mergeSetItems(const std::vector<ir::SetItemAST> &items) {
    std::vector<MergeSetItem> converted;
    for (const ir::SetItemAST &item : items)
        forEachSetItem(item, [&](int32_t kind, const std::string &key, const ExpressionPtr &value) {
            converted.emplace_back(item.variable, key, value, kind);
        });
    return converted;
}

// Looks at the start node and at the node and relationship of every segment. planMerge hands its
// operators only literal properties and per-key expressions, so a parameter map let through here
// would be dropped without a word.
void refuseMapParameters(const ir::PatternElementAST &element) {
    bool parameter = element.node.propertiesParameter != nullptr;
    for (const ir::PatternSegmentAST &segment : element.chain)
        parameter = parameter || segment.node.propertiesParameter || segment.relationship.propertiesParameter;
    if (parameter)
        throw std::runtime_error("Parameter maps cannot be used in MERGE patterns; give the keys, as in "
                                 "MERGE (n {key: $value})");
}

} // namespace

// Each created node or edge gets its own operator over the rows so far, so
// the pattern is created once per incoming row.
Plan LogicalPlanBuilder::planCreate(const ir::CreateClause &clause, Plan plan) {
    isWrite = true;
    // An unnamed element gets a new name at each call, so the result is kept in a variable and
    // reused wherever the same element is meant.
    auto nameOf = [this](const std::string &variable) { return variable.empty() ? nextAnonymousName() : variable; };
    auto createNode = [&](const ir::NodePatternAST &node, const std::string &name) {
        // The plan is moved into the new operator and is empty until the operator is assigned back
        // to it below.
        auto create = std::make_unique<LogicalCreateNode>(name, node.labels, propertyMapOf(node.properties),
                                                          node.propertyExpressions, std::move(plan));
        create->propertyMapExpression = node.propertiesParameter;
        plan = std::move(create);
    };
    for (const ir::PatternPartAST &part : clause.patterns) {
        std::string current = nameOf(part.element.node.variable);
        createNode(part.element.node, current);
        for (const ir::PatternSegmentAST &segment : part.element.chain) {
            const ir::RelationshipPatternAST &relationship = segment.relationship;
            const std::string target = nameOf(segment.node.variable);
            // The target node is wrapped before the edge, so the edge operator sits above the
            // operators of both its end nodes.
            createNode(segment.node, target);
            const std::string edge = nameOf(relationship.variable);
            // Only "in" swaps the ends; any other direction runs from left to right. For
            // (a)<-[:R]-(b), current is a and target is b, so b is passed before a.
            const bool reversed = relationship.direction == "in";
            auto create = std::make_unique<LogicalCreateEdge>(
                edge, singleType(relationship, "CREATE"), propertyMapOf(relationship.properties),
                reversed ? target : current, reversed ? current : target, std::move(plan));
            create->propertyExpressions = relationship.propertyExpressions;
            create->propertyMapExpression = relationship.propertiesParameter;
            plan = std::move(create);
            // The right node becomes the left node of the next segment: in (a)-[:R]->(b)-[:S]->(c)
            // the second edge joins b and c.
            current = target;
        }
    }
    return plan;
}

// The rows so far become the input of the merge operator, so MERGE runs once
// per incoming row with that row's bindings. A pattern with relationships is
// one operator: it matches as a whole or is created as a whole. A single
// relationship between two bound nodes keeps the node-by-node operators, which
// then only pass the nodes through.
Plan LogicalPlanBuilder::planMerge(const ir::MergeClause &clause, Plan plan) {
    isWrite = true;
    const ir::PatternElementAST &element = clause.pattern.element;
    // A path name would be bound to nothing; refused rather than left for a
    // later clause to find undefined.
    if (!clause.pattern.variable.empty())
        throw std::runtime_error("MERGE cannot bind a path (MERGE " + clause.pattern.variable +
                                 " = ...): MERGE the pattern, then MATCH the path");
    refuseMapParameters(element);
    std::vector<MergeSetItem> onCreate = mergeSetItems(clause.onCreate);
    std::vector<MergeSetItem> onMatch = mergeSetItems(clause.onMatch);
    // Two unnamed nodes must not meet as one bound name.
    auto nameOf = [this](const std::string &variable) { return variable.empty() ? nextAnonymousName() : variable; };
    // Wraps the plan in one node merge. The SET items are parameters because only a pattern of a
    // single node gives them to its node operator.
    auto mergeNode = [&](const ir::NodePatternAST &node, const std::string &name, std::vector<MergeSetItem> created,
                         std::vector<MergeSetItem> matched) {
        auto merge = std::make_unique<LogicalMergeNode>(name, node.labels, propertyMapOf(node.properties),
                                                        std::move(created), std::move(matched), std::move(plan));
        merge->propertyExpressions = node.propertyExpressions;
        plan = std::move(merge);
    };

    std::string current = nameOf(element.node.variable);
    if (element.chain.empty()) {
        mergeNode(element.node, current, std::move(onCreate), std::move(onMatch));
        return plan;
    }
    // Read before any merge operator is added, so the list holds just the names that earlier
    // clauses provide.
    const std::vector<std::string> bound = outputsOf(plan);
    auto isBound = [&bound](const std::string &name) {
        return !name.empty() && std::find(bound.begin(), bound.end(), name) != bound.end();
    };
    // Tests the written variables, not the generated name in current, so an unnamed node never
    // counts as bound. After MATCH (a), (b), MERGE (a)-[:R]->(b) takes this branch, while MERGE
    // (a)-[:R]->(c) with a new c goes on to the whole-pattern operator.
    if (element.chain.size() == 1 && isBound(element.node.variable) && isBound(element.chain[0].node.variable)) {
        const ir::PatternSegmentAST &segment = element.chain[0];
        const ir::RelationshipPatternAST &relationship = segment.relationship;
        // The node operators get empty item lists; ON CREATE and ON MATCH belong to the
        // relationship and go to the edge operator alone.
        mergeNode(element.node, current, {}, {});
        mergeNode(segment.node, segment.node.variable, {}, {});
        auto merge = std::make_unique<LogicalMergeEdge>(current, relationship.variable, segment.node.variable,
                                                        singleType(relationship, "MERGE"), relationship.direction,
                                                        propertyMapOf(relationship.properties), std::move(onCreate),
                                                        std::move(onMatch), std::move(plan));
        merge->propertyExpressions = relationship.propertyExpressions;
        return merge;
    }

    auto patternNode = [](const ir::NodePatternAST &node, std::string name) {
        return MergePatternNode{std::move(name), node.labels, propertyMapOf(node.properties), node.propertyExpressions};
    };
    // Nodes and edges are kept in pattern order with one node more than edges: edge i lies between
    // nodes i and i + 1. Unnamed nodes get generated names, but an unnamed edge keeps its empty
    // variable. The direction is passed on as written instead of swapping the ends as planCreate
    // does.
    std::vector<MergePatternNode> nodes{patternNode(element.node, current)};
    std::vector<MergePatternEdge> edges;
    for (const ir::PatternSegmentAST &segment : element.chain) {
        const ir::RelationshipPatternAST &relationship = segment.relationship;
        edges.push_back({relationship.variable, singleType(relationship, "MERGE"), relationship.direction,
                         propertyMapOf(relationship.properties), relationship.propertyExpressions});
        nodes.push_back(patternNode(segment.node, nameOf(segment.node.variable)));
    }
    return std::make_unique<LogicalMergePattern>(std::move(nodes), std::move(edges), std::move(onCreate),
                                                 std::move(onMatch), std::move(plan));
}

// Items keep their written order after expansion, so SET n:A:B, n.x = 1 gives label A, label B and
// then property x.
Plan LogicalPlanBuilder::planSet(const std::vector<ir::SetItemAST> &items, Plan plan) {
    isWrite = true;
    if (!plan)
        throw std::runtime_error("SET clause must follow a MATCH or CREATE clause.");
    std::vector<SetItem> converted;
    for (const ir::SetItemAST &item : items)
        forEachSetItem(item, [&](int32_t kind, const std::string &key, const ExpressionPtr &value) {
            converted.emplace_back(kind, item.variable, key, value);
        });
    return std::make_unique<LogicalSet>(std::move(converted), std::move(plan));
}

// Any kind other than PROPERTY is handled as a label. A label item without a list uses its name;
// with a list it gives one item per label and the name is ignored.
Plan LogicalPlanBuilder::planRemove(const std::vector<ir::RemoveItemAST> &items, Plan plan) {
    isWrite = true;
    if (!plan)
        throw std::runtime_error("REMOVE clause must follow a MATCH or CREATE clause.");
    std::vector<RemoveItem> converted;
    for (const ir::RemoveItemAST &item : items) {
        if (item.kind == RemoveItem::PROPERTY) {
            converted.emplace_back(RemoveItem::PROPERTY, item.variable, item.name);
            continue;
        }
        if (item.labels.empty())
            converted.emplace_back(RemoveItem::LABEL, item.variable, item.name);
        for (const std::string &label : item.labels)
            converted.emplace_back(RemoveItem::LABEL, item.variable, label);
    }
    return std::make_unique<LogicalRemove>(std::move(converted), std::move(plan));
}

// Targets and expressions are handed over unchanged, and the detach flag applies to the whole
// clause.
Plan LogicalPlanBuilder::planDelete(const ir::DeleteClause &clause, Plan plan) {
    isWrite = true;
    if (!plan)
        throw std::runtime_error("DELETE clause must follow a MATCH or CREATE clause.");
    return std::make_unique<LogicalDelete>(clause.targets, clause.expressions, clause.detach, std::move(plan));
}

} // namespace graph::query::planner
