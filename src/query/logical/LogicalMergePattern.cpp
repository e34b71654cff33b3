/*
 * Implements the merge of a whole pattern, held as a list of nodes and a list of the edges between
 * neighbours. Edge i joins nodes i and i + 1, and both the name list and the printed text walk the
 * two lists in step on that basis. The output names are the input's, followed by the pattern names
 * not yet among them.
 */
#include "query/logical/LogicalMergePattern.hpp"

#include <algorithm>
#include <stdexcept>

namespace graph::query::logical {

std::vector<std::string> LogicalMergePattern::getOutputVariables() const {
    std::vector<std::string> names = outputsOf(input);
    // A pattern may reuse names the input binds, so those are skipped: input a, x with pattern
    // names a, r, b gives a, x, r, b.
    for (const std::string &name : patternVariables())
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    return names;
}

// Nodes a, b, a with edges r and an unnamed one give a, r, b: the blank and the second a are
// dropped.
std::vector<std::string> LogicalMergePattern::patternVariables() const {
    std::vector<std::string> names;
    auto add = [&names](const std::string &name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    };
    for (size_t i = 0; i < nodes.size(); ++i) {
        add(nodes[i].variable);
        if (i < edges.size())
            add(edges[i].variable);
    }
    return names;
}

LogicalPlan LogicalMergePattern::clone() const {
    // Copying the vector copies the ExpressionPtr values as they are, so each map is then replaced
    // by one with cloned expressions.
    std::vector<MergePatternNode> nodeCopies = nodes;
    for (MergePatternNode &node : nodeCopies)
        node.propertyExpressions = clonePropertyExpressions(node.propertyExpressions);
    std::vector<MergePatternEdge> edgeCopies = edges;
    for (MergePatternEdge &edge : edgeCopies)
        edge.propertyExpressions = clonePropertyExpressions(edge.propertyExpressions);
    return std::make_unique<LogicalMergePattern>(std::move(nodeCopies), std::move(edgeCopies),
                                                 cloneMergeSetItems(onCreate), cloneMergeSetItems(onMatch),
                                                 cloneInput(input));
}

std::string LogicalMergePattern::patternText() const {
    std::string text;
    for (size_t i = 0; i < nodes.size(); ++i) {
        text += "(" + nodes[i].variable + ")";
        // The last node has no edge after it; going on would read past the end of edges.
        if (i == edges.size())
            break;
        const MergePatternEdge &edge = edges[i];
        // Direction "in" gives <-[r:R]-, "out" gives -[r:R]-> and "both" gives -[r:R]- with no
        // arrowhead.
        text += std::string(edge.direction == "in" ? "<-" : "-") + "[" + edge.variable + ":" + edge.edgeType + "]" +
                (edge.direction == "out" ? "->" : "-");
    }
    return text;
}

void LogicalMergePattern::setChild(uint64_t index, LogicalPlan child) {
    setSingleSlot<std::logic_error>(input, index, std::move(child), "Invalid child index");
}

LogicalPlan LogicalMergePattern::detachChild(uint64_t index) {
    return detachSingleSlot<std::logic_error>(input, index, "Invalid child index");
}

} // namespace graph::query::logical
