/*
 * Gives the four create and merge operators their output names, deep copies and access to their
 * single input. Output names start from the input's names, with the operator's own variable added
 * last through withName. A clone copies the plain fields and clones the expressions and the input
 * plan, so a plan can be copied from any of these operators downwards. Fields the constructors
 * don't take are assigned afterwards, before the copy is returned.
 */
#include "query/logical/LogicalCreateMergeOperators.hpp"

#include <stdexcept>

namespace graph::query::logical {

namespace {

// With always set, even an empty name takes a place in the list; otherwise an empty name adds
// nothing. For input names a, b and an empty name, the result is a, b, "" with always and a, b
// without it. A name the input already has is added again, since no duplicate check is made.
std::vector<std::string> withName(const LogicalPlan &input, const std::string &name, bool always) {
    std::vector<std::string> names = outputsOf(input);
    if (always || !name.empty())
        names.push_back(name);
    return names;
}

} // namespace

PropertyExpressions clonePropertyExpressions(const PropertyExpressions &expressions) {
    PropertyExpressions copy;
    for (const auto &[key, expression] : expressions)
        copy.emplace(key, cloneExpression(expression));
    return copy;
}

// Keeps the order of the items. kind has to be passed on because the MergeSetItem constructor
// defaults it to 0, which would turn a copied label item into a property assignment.
std::vector<MergeSetItem> cloneMergeSetItems(const std::vector<MergeSetItem> &items) {
    std::vector<MergeSetItem> copy;
    copy.reserve(items.size());
    for (const MergeSetItem &item : items)
        copy.emplace_back(item.variable, item.propertyKey, cloneExpression(item.value), item.kind);
    return copy;
}

std::vector<std::string> LogicalCreateNode::getOutputVariables() const { return withName(input, variable, true); }

LogicalPlan LogicalCreateNode::clone() const {
    auto copy = std::make_unique<LogicalCreateNode>(variable, labels, literalProperties,
                                                    clonePropertyExpressions(propertyExpressions), cloneInput(input));
    // Not a constructor parameter, so it is set here; without this line a copy would compile but
    // lose the properties that come from the map.
    copy->propertyMapExpression = cloneExpression(propertyMapExpression);
    return copy;
}

void LogicalCreateNode::setChild(uint64_t index, LogicalPlan child) {
    setSingleSlot<std::logic_error>(input, index, std::move(child), "Invalid child index");
}

LogicalPlan LogicalCreateNode::detachChild(uint64_t index) {
    return detachSingleSlot<std::logic_error>(input, index, "Invalid child index");
}

// Unlike the node operators, an unnamed edge adds no output name.
std::vector<std::string> LogicalCreateEdge::getOutputVariables() const { return withName(input, variable, false); }

LogicalPlan LogicalCreateEdge::clone() const {
    auto copy = std::make_unique<LogicalCreateEdge>(variable, edgeType, properties, sourceVariable, targetVariable,
                                                    cloneInput(input));
    // The constructor takes only the literal properties; both kinds of computed property have to
    // be added to the copy by hand.
    copy->propertyExpressions = clonePropertyExpressions(propertyExpressions);
    copy->propertyMapExpression = cloneExpression(propertyMapExpression);
    return copy;
}

void LogicalCreateEdge::setChild(uint64_t index, LogicalPlan child) {
    setSingleSlot<std::logic_error>(input, index, std::move(child), "Invalid child index");
}

LogicalPlan LogicalCreateEdge::detachChild(uint64_t index) {
    return detachSingleSlot<std::logic_error>(input, index, "Invalid child index");
}

std::vector<std::string> LogicalMergeNode::getOutputVariables() const { return withName(input, variable, true); }

LogicalPlan LogicalMergeNode::clone() const {
    auto copy = std::make_unique<LogicalMergeNode>(variable, labels, properties, cloneMergeSetItems(onCreate),
                                                   cloneMergeSetItems(onMatch), cloneInput(input));
    // These expressions are part of the merge key, so a copy without them would match on the
    // literal properties alone.
    copy->propertyExpressions = clonePropertyExpressions(propertyExpressions);
    return copy;
}

void LogicalMergeNode::setChild(uint64_t index, LogicalPlan child) {
    setSingleSlot<std::logic_error>(input, index, std::move(child), "Invalid child index");
}

LogicalPlan LogicalMergeNode::detachChild(uint64_t index) {
    return detachSingleSlot<std::logic_error>(input, index, "Invalid child index");
}

std::vector<std::string> LogicalMergeEdge::getOutputVariables() const { return withName(input, edgeVariable, false); }

LogicalPlan LogicalMergeEdge::clone() const {
    // The first five arguments are all strings, in the order source, edge, target, type,
    // direction; the compiler won't notice if two are swapped.
    auto copy = std::make_unique<LogicalMergeEdge>(sourceVariable, edgeVariable, targetVariable, edgeType, direction,
                                                   properties, cloneMergeSetItems(onCreate),
                                                   cloneMergeSetItems(onMatch), cloneInput(input));
    copy->propertyExpressions = clonePropertyExpressions(propertyExpressions);
    return copy;
}

void LogicalMergeEdge::setChild(uint64_t index, LogicalPlan child) {
    // The error type differs from the other operators here, but std::out_of_range derives from
    // std::logic_error, so a handler for the latter catches both.
    setSingleSlot<std::out_of_range>(input, index, std::move(child), "LogicalMergeEdge has at most one child");
}

LogicalPlan LogicalMergeEdge::detachChild(uint64_t index) {
    return detachSingleSlot<std::out_of_range>(input, index, "LogicalMergeEdge has at most one child");
}

} // namespace graph::query::logical
