/*
 * Finds the matches of an expression's pattern by depth-first backtracking and hands each one to a
 * callback. The constructor settles what each name is bound to and which end to start from.
 * forEachMatch picks the start nodes, matchNode checks a node, expand and walkVariableLength
 * follow relationships to the next one, and complete tests the property maps once the last node is
 * reached. They share nodeIds_, hops_ and usedEdges_ as the partial match, and each step undoes
 * what it added before returning. A callback that returns false sets stopped_, which ends the
 * search as the calls unwind.
 */
#include "query/expressions/PatternMatcher.hpp"
#include "query/expressions/PathElement.hpp"

#include "query/StackRoom.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/ValueComparison.hpp"

namespace graph::query::expressions {

namespace {

// A walk from the far end meets each relationship from its other side, so outgoing and incoming
// swap; BOTH needs no change.
int32_t turned(int32_t direction) {
    return direction == GraphReader::OUTGOING   ? GraphReader::INCOMING
           : direction == GraphReader::INCOMING ? GraphReader::OUTGOING
                                                : GraphReader::BOTH;
}

// The names are alternatives, so one hit is enough, and an empty list accepts every type.
bool passesTypes(const GraphReader &graph, const Edge &edge, const std::vector<std::string> &types) {
    if (types.empty())
        return true;
    const std::string type = graph.tokenName(edge.typeTokenId);
    for (const std::string &name : types)
        if (name == type)
            return true;
    return false;
}

bool passesLabels(const GraphReader &graph, const Node &node, const std::vector<std::string> &labels) {
    for (const std::string &label : labels) {
        // Labels are all required, unlike types; one whose token id is 0 fails at once.
        const int64_t token = graph.tokenId(label);
        if (token == 0 || !node.hasLabel(token))
            return false;
    }
    return true;
}

} // namespace

// Keeps references to all three arguments, so they must outlive the matcher. Throws when a name is
// bound to something that cannot stand for its element.
PatternMatcher::PatternMatcher(EvaluationContext &context, const GraphReader &graph, const ExpressionPattern &pattern)
    : context_(context), graph_(graph), pattern_(pattern) {
    const size_t nodes = pattern.nodes.size();
    std::vector<Bound> nodeBounds;
    for (const PatternNodeSpec &node : pattern.nodes)
        nodeBounds.push_back(boundOf(node.variable, true));
    std::vector<Bound> relationshipBounds;
    for (const PatternRelationshipSpec &rel : pattern.relationships) {
        relationshipBounds.push_back(boundOf(rel.variable, false));
        if (rel.variableLength && !relationshipBounds.back().free)
            throw ExpressionEvaluationException("A variable-length relationship in a pattern expression cannot "
                                                "name the bound variable `" +
                                                rel.variable + "`; write the pattern in a MATCH");
    }
    // Starting from a bound end saves a scan of every node.
    reversed_ = nodes > 1 && nodeBounds.front().free && !nodeBounds.back().free;
    // For (a)-[r]->(b)-[s]->(c) with only c bound, nodeOrder_ becomes 2, 1, 0 and
    // relationshipOrder_ 1, 0, so the relationship at step i still leads from node step i to node
    // step i + 1.
    for (size_t i = 0; i < nodes; ++i) {
        const size_t index = reversed_ ? nodes - 1 - i : i;
        nodeOrder_.push_back(index);
        nodeBindings_.push_back(nodeBounds[index]);
        long earlier = -1;
        const std::string &name = pattern.nodes[index].variable;
        // In (a)-->(b)-->(a) with a free, sameAs_ becomes -1, -1, 0: the third node must be the
        // one matched at step 0. Unnamed nodes keep -1.
        for (size_t j = 0; j < i && !name.empty() && earlier < 0; ++j)
            if (pattern.nodes[nodeOrder_[j]].variable == name)
                earlier = static_cast<long>(j);
        sameAs_.push_back(earlier);
    }
    const size_t hops = pattern.relationships.size();
    for (size_t i = 0; i < hops; ++i) {
        const size_t index = reversed_ ? hops - 1 - i : i;
        relationshipOrder_.push_back(index);
        relationshipBindings_.push_back(relationshipBounds[index]);
    }
}

// A row's node or relationship, a local variable holding null (nothing) or an
// entity's map, or free; any other value cannot stand for an entity.
PatternMatcher::Bound PatternMatcher::boundOf(const std::string &name, bool node) const {
    if (name.empty())
        return {};
    const char *what = node ? "a node" : "a relationship";
    const execution::Record &row = context_.getRecord();
    if (context_.isEntity(name)) {
        if (node) {
            // A name the row knows as an entity, but not under the wanted kind, falls through to
            // the error about the other kind.
            if (auto found = row.nodes().find(name); found != row.nodes().end())
                return {false, false, found->second.id};
        } else if (auto found = row.edges().find(name); found != row.edges().end()) {
            return {false, false, found->second.id};
        }
        throw ExpressionEvaluationException("Variable `" + name + "` holds " + (node ? "a relationship" : "a node") +
                                            ", not " + what);
    }
    const std::optional<PropertyValue> value = context_.getVariable(name);
    if (!value)
        return {};
    if (value->getType() == PropertyType::NULL_TYPE)
        return {false, true, 0};
    // A local variable stands for an entity through its marked id; a plain integer has no mark and
    // ends in the last error.
    if (const PathElement element = PathElement::of(*value)) {
        if (element.kind == (node ? PathElement::NODE : PathElement::RELATIONSHIP))
            return {false, false, element.id};
        throw ExpressionEvaluationException("Variable `" + name + "` holds " + (node ? "a relationship" : "a node") +
                                            ", not " + what);
    }
    throw ExpressionEvaluationException("Variable `" + name + "` holds a value of type " +
                                        valueTypeName(value->getType()) + ", not " + what);
}

void PatternMatcher::forEachMatch(const Visit &visit) {
    // One name bound to null rules out every match, so the search does not start.
    for (const Bound &bound : nodeBindings_)
        if (bound.nothing)
            return;
    for (const Bound &bound : relationshipBindings_)
        if (bound.nothing)
            return;
    // The pointer is good only while this call runs. Clearing the state lets the same matcher run
    // again, even after a stopped search.
    visit_ = &visit;
    stopped_ = false;
    nodeIds_.clear();
    hops_.clear();
    usedEdges_.clear();
    // A bound start node needs one attempt instead of a scan; front() relies on the pattern having
    // at least one node.
    if (!nodeBindings_.front().free) {
        matchNode(0, nodeBindings_.front().id);
        return;
    }
    for (const int64_t id : graph_.nodeScanIds()) {
        context_.checkLimits();
        matchNode(0, id);
        if (stopped_)
            return;
    }
}

// On entry nodeIds_ holds one id for each earlier step, which lets sameAs_ index it directly.
void PatternMatcher::matchNode(size_t step, int64_t nodeId) {
    const Bound &bound = nodeBindings_[step];
    if (!bound.free && bound.id != nodeId)
        return;
    if (sameAs_[step] >= 0 && nodeIds_[static_cast<size_t>(sameAs_[step])] != nodeId)
        return;
    const Node node = graph_.node(nodeId);
    if (node.id != nodeId || !passesLabels(graph_, node, pattern_.nodes[nodeOrder_[step]].labels))
        return;
    nodeIds_.push_back(nodeId);
    if (step + 1 == nodeOrder_.size())
        complete();
    else
        expand(step, nodeId);
    nodeIds_.pop_back();
}

void PatternMatcher::expand(size_t step, int64_t from) {
    requireStackRoom();
    const PatternRelationshipSpec &rel = pattern_.relationships[relationshipOrder_[step]];
    if (rel.variableLength) {
        // The empty entry goes in before the walk so that hops_[step] exists even when the walk
        // takes no hop.
        hops_.emplace_back();
        walkVariableLength(step, from, 0);
        hops_.pop_back();
        return;
    }
    const int32_t direction = reversed_ ? turned(rel.direction) : rel.direction;
    const Bound &bound = relationshipBindings_[step];
    for (const Edge &edge : graph_.edgesOf(from, direction)) {
        context_.checkLimits();
        if ((!bound.free && bound.id != edge.id) || !passesTypes(graph_, edge, rel.types) ||
            usedEdges_.count(edge.id) != 0)
            continue;
        // Marked as used before going deeper and released afterwards, so the rest of this match
        // cannot take the edge again while later attempts can.
        usedEdges_.insert(edge.id);
        hops_.push_back({edge});
        matchNode(step + 1, GraphReader::farEnd(edge, from));
        hops_.pop_back();
        usedEdges_.erase(edge.id);
        if (stopped_)
            return;
    }
}

// Depth-first over relationship-unique walks; every depth within the bounds
// tries the rest of the pattern from where the walk stands.
void PatternMatcher::walkVariableLength(size_t step, int64_t at, int32_t depth) {
    requireStackRoom();
    const PatternRelationshipSpec &rel = pattern_.relationships[relationshipOrder_[step]];
    // Tried before the upper limit is checked, so the last permitted depth still counts. With
    // bounds 1 to 2 along nodes 1, 2, 3, starting at 1: depth 0 tries nothing, depth 1 tries node
    // 2, depth 2 tries node 3 and returns. A minimum of 0 tries the start node itself.
    if (depth >= rel.minHops) {
        matchNode(step + 1, at);
        if (stopped_)
            return;
    }
    if (depth >= rel.maxHops)
        return;
    const int32_t direction = reversed_ ? turned(rel.direction) : rel.direction;
    for (const Edge &edge : graph_.edgesOf(at, direction)) {
        context_.checkLimits();
        if (!passesTypes(graph_, edge, rel.types) || usedEdges_.count(edge.id) != 0)
            continue;
        usedEdges_.insert(edge.id);
        // back() is still this relationship's list, since deeper steps remove theirs before
        // returning.
        hops_.back().push_back(edge);
        walkVariableLength(step, GraphReader::farEnd(edge, at), depth + 1);
        hops_.back().pop_back();
        usedEdges_.erase(edge.id);
        if (stopped_)
            return;
    }
}

bool PatternMatcher::propertiesMatch(const Expression *map, const PropertyMap &properties,
                                     const EvaluationContext &scopeContext) const {
    EvaluationContext evaluation = scopeContext;
    const PropertyValue wanted = ExpressionEvaluator(evaluation).evaluate(map);
    if (wanted.getType() == PropertyType::NULL_TYPE)
        return false;
    if (wanted.getType() != PropertyType::MAP)
        throw ExpressionEvaluationException("A pattern's property map must be a map, not a value of type " +
                                            std::string(valueTypeName(wanted.getType())) + ": " + map->toString());
    // As MATCH compares: a null on either side matches nothing.
    for (const auto &[key, value] : wanted.asMap()) {
        const auto found = properties.find(key);
        if (found == properties.end() || value.getType() == PropertyType::NULL_TYPE)
            return false;
        // The result's type is tested first because anything but a boolean true counts as no
        // match.
        const PropertyValue equal = evaluateComparison(BinaryOperatorType::EQUAL, found->second, value);
        if (equal.getType() != PropertyType::BOOLEAN || !equal.asBool())
            return false;
    }
    return true;
}

void PatternMatcher::complete() {
    // A copy, so that names bound for this match do not leak into the row or the next match.
    execution::Record scope = context_.getRecord();
    // The pattern's new names bind as a MATCH binds them, with their
    // properties, so the WHERE, the projection and the maps read them.
    std::vector<Node> nodes(nodeOrder_.size());
    for (size_t step = 0; step < nodeOrder_.size(); ++step) {
        const PatternNodeSpec &spec = pattern_.nodes[nodeOrder_[step]];
        if (spec.variable.empty() && !spec.properties)
            continue;
        nodes[step] = graph_.node(nodeIds_[step]);
        nodes[step].setProperties(graph_.nodeProperties(nodeIds_[step]));
        // Names that are already bound are left alone, and a repeated name is set just once, at
        // its first step.
        if (!spec.variable.empty() && nodeBindings_[step].free && sameAs_[step] < 0)
            scope.setNode(spec.variable, nodes[step]);
    }
    for (size_t step = 0; step < relationshipOrder_.size(); ++step) {
        const PatternRelationshipSpec &spec = pattern_.relationships[relationshipOrder_[step]];
        if (spec.variable.empty() && !spec.properties)
            continue;
        for (Edge &edge : hops_[step])
            edge.setProperties(graph_.edgeProperties(edge.id));
        if (!spec.variable.empty() && relationshipBindings_[step].free)
            scope.setEdge(spec.variable, hops_[step].front());
    }
    // Built only after both loops, since a property map may name elements that come later in the
    // pattern.
    const EvaluationContext scopeContext = context_.withRecord(scope);
    for (size_t step = 0; step < nodeOrder_.size(); ++step) {
        const PatternNodeSpec &spec = pattern_.nodes[nodeOrder_[step]];
        if (spec.properties && !propertiesMatch(spec.properties.get(), nodes[step].getProperties(), scopeContext))
            return;
    }
    for (size_t step = 0; step < relationshipOrder_.size(); ++step) {
        const PatternRelationshipSpec &spec = pattern_.relationships[relationshipOrder_[step]];
        // For a variable-length relationship every hop has to pass; with no hops the map is not
        // evaluated.
        if (spec.properties)
            for (const Edge &edge : hops_[step])
                if (!propertiesMatch(spec.properties.get(), edge.getProperties(), scopeContext))
                    return;
    }
    if (!(*visit_)(scope))
        stopped_ = true;
}

} // namespace graph::query::expressions
