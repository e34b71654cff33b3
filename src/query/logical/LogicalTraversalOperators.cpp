/*
 * Carries out copying, output naming, printing and child replacement for the operators that walk
 * edges or bind a path, each of which has one input. Output names are built from the bottom up: an
 * operator takes its child's names and appends its own, so earlier bindings come first. Cloning
 * recurses down the plan through cloneInput, and both ways of changing the child go through shared
 * slot helpers set to raise std::out_of_range.
 */
#include "query/logical/LogicalTraversalOperators.hpp"

#include <stdexcept>

namespace graph::query::logical {

namespace {

// Appends the edge name and then the target name to the child's names; an empty name adds nothing.
// With child names [a], an empty edge and target "b", the result is [a, b].
std::vector<std::string> extended(const LogicalPlan &child, const std::string &edge, const std::string &target) {
    std::vector<std::string> names = outputsOf(child);
    if (!edge.empty())
        names.push_back(edge);
    if (!target.empty())
        names.push_back(target);
    return names;
}

// A non-empty edgeTypes takes precedence over edgeType. The list {"A", "B"} gives "A|B"; with both
// empty the text is empty, so an edge variable e prints as "[e:]".
std::string typeText(const std::string &edgeType, const std::vector<std::string> &edgeTypes) {
    if (edgeTypes.empty())
        return edgeType;
    std::string text;
    for (size_t i = 0; i < edgeTypes.size(); ++i)
        text += (i == 0 ? "" : "|") + edgeTypes[i];
    return text;
}

} // namespace

std::vector<std::string> LogicalTraversal::getOutputVariables() const {
    return extended(child, edgeVariable, targetVariable);
}

LogicalPlan LogicalTraversal::clone() const {
    auto copy =
        std::make_unique<LogicalTraversal>(cloneInput(child), sourceVariable, edgeVariable, targetVariable, edgeType,
                                           direction, targetLabels, targetPropertyFilters, edgePropertyFilters);
    // The constructor does not take the remaining fields, so they are copied by hand. A field
    // added to the class later must be added here as well, or clones would quietly carry its
    // default value.
    copy->edgeTypes = edgeTypes;
    copy->targetBound = targetBound;
    copy->distinctFromEdges = distinctFromEdges;
    copy->targetPropertyMapExpression = cloneExpression(targetPropertyMapExpression);
    copy->edgePropertyMapExpression = cloneExpression(edgePropertyMapExpression);
    return copy;
}

// The arrow is always drawn "]->", whatever the direction.
std::string LogicalTraversal::toString() const {
    return "Traversal(" + sourceVariable + "-[" + edgeVariable + ":" + typeText(edgeType, edgeTypes) + "]->" +
           targetVariable + ")";
}

void LogicalTraversal::setChild(uint64_t index, LogicalPlan input) {
    setSingleSlot<std::out_of_range>(child, index, std::move(input), "LogicalTraversal has only one child (index 0)");
}

LogicalPlan LogicalTraversal::detachChild(uint64_t index) {
    return detachSingleSlot<std::out_of_range>(child, index, "LogicalTraversal has only one child (index 0)");
}

std::vector<std::string> LogicalVarLengthTraversal::getOutputVariables() const {
    return extended(child, edgeVariable, targetVariable);
}

LogicalPlan LogicalVarLengthTraversal::clone() const {
    auto copy = std::make_unique<LogicalVarLengthTraversal>(cloneInput(child), sourceVariable, edgeVariable,
                                                            targetVariable, edgeType, direction, minHops, maxHops,
                                                            targetLabels, targetPropertyFilters);
    // Unlike in LogicalTraversal, the edge filters are not a constructor argument here, so without
    // this line a clone would match edges the filters exclude.
    copy->edgePropertyFilters = edgePropertyFilters;
    copy->edgeTypes = edgeTypes;
    copy->targetBound = targetBound;
    copy->distinctFromEdges = distinctFromEdges;
    copy->targetPropertyMapExpression = cloneExpression(targetPropertyMapExpression);
    // Losing this flag would make the clone bind its edge list in walking order instead of written
    // order.
    copy->reversed = reversed;
    return copy;
}

// The hop range follows the types: variables a, e and b, type KNOWS and hops 1 to 3 print as
// "VarLengthTraversal(a-[e:KNOWS*1..3]->b)".
std::string LogicalVarLengthTraversal::toString() const {
    return "VarLengthTraversal(" + sourceVariable + "-[" + edgeVariable + ":" + typeText(edgeType, edgeTypes) + "*" +
           std::to_string(minHops) + ".." + std::to_string(maxHops) + "]->" + targetVariable + ")";
}

void LogicalVarLengthTraversal::setChild(uint64_t index, LogicalPlan input) {
    setSingleSlot<std::out_of_range>(child, index, std::move(input),
                                     "LogicalVarLengthTraversal has only one child (index 0)");
}

LogicalPlan LogicalVarLengthTraversal::detachChild(uint64_t index) {
    return detachSingleSlot<std::out_of_range>(child, index, "LogicalVarLengthTraversal has only one child (index 0)");
}

// Only the path's own name is new; the node and edge variables it is built from are not added
// again. There is no check for an empty name, unlike in extended.
std::vector<std::string> LogicalNamedPath::getOutputVariables() const {
    std::vector<std::string> names = outputsOf(child);
    names.push_back(pathVariable);
    return names;
}

LogicalPlan LogicalNamedPath::clone() const {
    return std::make_unique<LogicalNamedPath>(cloneInput(child), pathVariable, nodeVariables, edgeVariables);
}

// A bad index fails like the other one-input operators rather than being
// ignored, so a rule that gets it wrong finds out.
void LogicalNamedPath::setChild(uint64_t index, LogicalPlan input) {
    setSingleSlot<std::out_of_range>(child, index, std::move(input), "LogicalNamedPath has only one child (index 0)");
}

LogicalPlan LogicalNamedPath::detachChild(uint64_t index) {
    return detachSingleSlot<std::out_of_range>(child, index, "LogicalNamedPath has only one child (index 0)");
}

} // namespace graph::query::logical
