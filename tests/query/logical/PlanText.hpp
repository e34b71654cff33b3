/*
 * Renders a logical plan as a single line of text that a test can compare with an expected string.
 * planText walks the tree from the root: it takes the operator's own toString, asks
 * plan_text_detail::details for the fields that text leaves out, and recurses into the children.
 * details switches on the operator type, casts to the matching class and builds entries with small
 * formatting helpers, which share joined for their lists. The functions keep no state and take the
 * plan as const, so printing can happen at any point before or after a run.
 */
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "query/logical/LogicalCreateMergeOperators.hpp"
#include "query/logical/LogicalJoinOperators.hpp"
#include "query/logical/LogicalMergePattern.hpp"
#include "query/logical/LogicalNestedOperators.hpp"
#include "query/logical/LogicalOperator.hpp"
#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/logical/LogicalSchemaOperators.hpp"
#include "query/logical/LogicalTraversalOperators.hpp"
#include "query/logical/LogicalUpdateOperators.hpp"

namespace graph::query::testing {

// The separator goes in front of each name but the first, so an empty list gives "" and {"a", "b"}
// gives "a,b". Callers rely on the empty result to leave out braces and blanks.
inline std::string joined(const std::vector<std::string> &names, const char *separator = ",") {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : separator) + names[i];
    return text;
}

namespace plan_text_detail {

using namespace logical;

// The pointer may be null: a missing expression prints as "null" instead of being dereferenced, so
// callers can pass optional fields on unchecked.
inline std::string text(const ExpressionPtr &expression) { return expression ? expression->toString() : "null"; }

// "k=v" entries of literal values and "k=expr" of expressions, sorted, then
// the properties map parameter.
inline std::string properties(const PropertyMap &literals, const PropertyExpressions &expressions,
                              const ExpressionPtr &map) {
    std::vector<std::string> entries;
    for (const auto &[key, value] : literals)
        entries.push_back(key + "=" + valueToString(value));
    for (const auto &[key, expression] : expressions)
        entries.push_back(key + "=" + text(expression));
    // Sorting mixes literals with expressions and takes the iteration order of both maps out of
    // the text: b=2 with a=$x prints as "a=$x,b=2" whichever was stored first. The map expression
    // is added after the sort, so it stays last whatever its text.
    std::sort(entries.begin(), entries.end());
    if (map)
        entries.push_back(map->toString());
    return joined(entries);
}

// "1<=k<5", "k>'a'": a scan's range on one key.
inline std::string rangeText(const RangePredicate &range) {
    // The text grows outward from the key: an exclusive lower bound of 3 on r gives "3<r", and an
    // inclusive upper bound of 5 then makes it "3<r<=5". A null bound leaves its side open.
    std::string text = range.key;
    if (!range.lowerBound.isNull())
        text = valueToString(range.lowerBound) + (range.lowerInclusive ? "<=" : "<") + text;
    if (!range.upperBound.isNull())
        text += (range.upperInclusive ? "<=" : "<") + valueToString(range.upperBound);
    return text;
}

// A label item prints as "n:L", with the label taken from propertyKey, and other kinds as "n.k".
// The value is optional and adds "=" only when there is one. Entries keep the order of the list.
inline std::string mergeItems(const std::vector<MergeSetItem> &items) {
    std::vector<std::string> entries;
    for (const MergeSetItem &item : items)
        entries.push_back(item.variable + (item.kind == SetItem::LABEL ? ":" : ".") + item.propertyKey +
                          (item.value ? "=" + item.value->toString() : ""));
    return joined(entries);
}

// A blank is written only when something stands before it. "in" with into set and the edges r and
// s gives "in into !r,s"; "out" with neither gives "", so planText prints no braces.
inline std::string traversal(const std::string &direction, bool into, const std::vector<std::string> &distinct) {
    std::string details = direction == "out" ? "" : direction;
    if (into)
        details += details.empty() ? "into" : " into";
    if (!distinct.empty())
        details += (details.empty() ? "!" : " !") + joined(distinct);
    return details;
}

// What the operator's own text leaves out and the tests want to see; a
// traversal shows its direction unless it is "out", "into" for an
// expand-into, and "!" with the edges of its MATCH it must differ from.
inline std::string details(const LogicalOperator &op) {
    // Each cast relies on getType naming the operator's real class; if the two disagreed, the
    // static_cast would be undefined behaviour. A type without a case reaches default and prints
    // only its own text, so a new operator with hidden fields needs a case here to show them.
    switch (op.getType()) {
    case LogicalOperatorType::NodeScan: {
        const auto &scan = static_cast<const LogicalNodeScan &>(op);
        // Entries are grouped by kind in a fixed order and, unlike in properties(), not sorted, so
        // the text shows filters in the order the scan iterates them.
        std::vector<std::string> entries;
        for (const auto &[key, value] : scan.propertyFilters)
            entries.push_back(key + "=" + valueToString(value));
        if (scan.propertyMapExpression)
            entries.push_back(scan.propertyMapExpression->toString());
        for (const auto &[key, value] : scan.parameterFilters)
            entries.push_back(key + "=" + text(value));
        for (const RangePredicate &range : scan.rangePredicates)
            entries.push_back(rangeText(range));
        // The keys appear in the lookup's own order, which may differ from that of the filters
        // printed before them.
        if (scan.compositeLookup)
            entries.push_back("composite[" + joined(scan.compositeLookup->keys) + "]");
        // Path 0 prints nothing, so an expected string names a path only when the scan has another
        // value.
        if (scan.accessPath != 0)
            entries.push_back("path " + std::to_string(scan.accessPath));
        return joined(entries);
    }
    case LogicalOperatorType::Project: {
        const auto &project = static_cast<const LogicalProject &>(op);
        std::vector<std::string> entries;
        // An item whose alias equals its expression text is left out: RETURN n adds nothing, while
        // a AS x adds "x=a".
        for (const ProjectionItem &item : project.items)
            if (text(item.expression) != item.alias)
                entries.push_back(item.alias + "=" + text(item.expression));
        return joined(entries);
    }
    case LogicalOperatorType::Aggregate: {
        const auto &aggregate = static_cast<const LogicalAggregate &>(op);
        std::vector<std::string> keys;
        // The alias list may be shorter than the key list; "?" stands in for a missing alias
        // instead of an access past the end.
        for (size_t i = 0; i < aggregate.groupBy.size(); ++i)
            keys.push_back(text(aggregate.groupBy[i]) + " AS " +
                           (i < aggregate.groupByAliases.size() ? aggregate.groupByAliases[i] : "?"));
        std::vector<std::string> calls;
        for (const AggregateItem &item : aggregate.aggregates)
            calls.push_back(item.functionName + "(" + (item.distinct ? "DISTINCT " : "") +
                            (item.argument ? item.argument->toString() : "*") +
                            (item.secondArgument ? ", " + item.secondArgument->toString() : "") + ") AS " + item.alias);
        // The "; " is written even when a side is empty, so an aggregate without keys starts with
        // it and calls cannot be mistaken for keys.
        return joined(keys) + "; " + joined(calls);
    }
    case LogicalOperatorType::Sort: {
        std::vector<std::string> keys;
        // The keys are kept in list order because the first one takes precedence; only a
        // descending key is marked.
        for (const SortItem &item : static_cast<const LogicalSort &>(op).sortItems)
            keys.push_back(text(item.expression) + (item.ascending ? "" : " DESC"));
        return joined(keys);
    }
    case LogicalOperatorType::Unwind: {
        const auto &unwind = static_cast<const LogicalUnwind &>(op);
        // A literal list shows only its size, so two lists of three values print alike as "3
        // values".
        return unwind.listExpression ? unwind.listExpression->toString()
                                     : std::to_string(unwind.literalList.size()) + " values";
    }
    case LogicalOperatorType::Traversal: {
        const auto &hop = static_cast<const LogicalTraversal &>(op);
        return traversal(hop.direction, hop.targetBound, hop.distinctFromEdges);
    }
    case LogicalOperatorType::VarLengthTraversal: {
        const auto &hop = static_cast<const LogicalVarLengthTraversal &>(op);
        return traversal(hop.direction, hop.targetBound, hop.distinctFromEdges);
    }
    case LogicalOperatorType::OptionalMatch:
        return joined(static_cast<const LogicalOptionalMatch &>(op).requiredVars);
    case LogicalOperatorType::NamedPath: {
        const auto &path = static_cast<const LogicalNamedPath &>(op);
        // The bar stays even when a list is empty, which keeps nodes and edges apart: "a,b|r".
        return joined(path.nodeVariables) + "|" + joined(path.edgeVariables);
    }
    case LogicalOperatorType::CreateNode: {
        const auto &create = static_cast<const LogicalCreateNode &>(op);
        return properties(create.literalProperties, create.propertyExpressions, create.propertyMapExpression);
    }
    case LogicalOperatorType::CreateEdge: {
        const auto &create = static_cast<const LogicalCreateEdge &>(op);
        const std::string props =
            properties(create.properties, create.propertyExpressions, create.propertyMapExpression);
        return create.sourceVariable + "->" + create.targetVariable + (props.empty() ? "" : " " + props);
    }
    case LogicalOperatorType::MergeNode: {
        const auto &merge = static_cast<const LogicalMergeNode &>(op);
        // The blank before "create:" and "match:" is written unconditionally here, so without
        // properties the text begins with a blank. MergePattern below differs in this.
        std::string details = properties(merge.properties, merge.propertyExpressions, nullptr);
        if (!merge.onCreate.empty())
            details += " create:" + mergeItems(merge.onCreate);
        if (!merge.onMatch.empty())
            details += " match:" + mergeItems(merge.onMatch);
        return details;
    }
    case LogicalOperatorType::MergeEdge: {
        const auto &merge = static_cast<const LogicalMergeEdge &>(op);
        std::string details = merge.sourceVariable + "-" + merge.direction + "-" + merge.targetVariable;
        const std::string props = properties(merge.properties, merge.propertyExpressions, nullptr);
        if (!props.empty())
            details += " " + props;
        if (!merge.onCreate.empty())
            details += " create:" + mergeItems(merge.onCreate);
        if (!merge.onMatch.empty())
            details += " match:" + mergeItems(merge.onMatch);
        return details;
    }
    case LogicalOperatorType::MergePattern: {
        const auto &merge = static_cast<const LogicalMergePattern &>(op);
        std::vector<std::string> keys;
        // Elements without properties are skipped. Blanks separate the elements because commas
        // already separate the entries within one: "a:k=1,v=2 r:w=3".
        for (const MergePatternNode &node : merge.nodes) {
            const std::string props = properties(node.properties, node.propertyExpressions, nullptr);
            if (!props.empty())
                keys.push_back(node.variable + ":" + props);
        }
        for (const MergePatternEdge &edge : merge.edges) {
            const std::string props = properties(edge.properties, edge.propertyExpressions, nullptr);
            if (!props.empty())
                keys.push_back(edge.variable + ":" + props);
        }
        std::string details = joined(keys, " ");
        // The std::string wrapper is needed because two character pointers cannot be added.
        if (!merge.onCreate.empty())
            details += std::string(details.empty() ? "" : " ") + "create:" + mergeItems(merge.onCreate);
        if (!merge.onMatch.empty())
            details += std::string(details.empty() ? "" : " ") + "match:" + mergeItems(merge.onMatch);
        return details;
    }
    case LogicalOperatorType::Set: {
        std::vector<std::string> entries;
        for (const SetItem &item : static_cast<const LogicalSet &>(op).items) {
            // The kind is the index into marks, so it is checked against 0 to 3 first. Only kind 0
            // needs an extra "=" before the value, as in "n.k=1"; the marks of kinds 2 and 3
            // already contain one.
            const char *marks[] = {".", ":", "+=", "="};
            entries.push_back(item.variable + (item.kind >= 0 && item.kind <= 3 ? marks[item.kind] : "?") +
                              item.propertyKey + (item.value && item.kind == 0 ? "=" : "") +
                              (item.value ? item.value->toString() : ""));
        }
        return joined(entries);
    }
    case LogicalOperatorType::Remove: {
        std::vector<std::string> entries;
        for (const RemoveItem &item : static_cast<const LogicalRemove &>(op).items)
            entries.push_back(item.variable + (item.kind == RemoveItem::LABEL ? ":" : ".") + item.name);
        return joined(entries);
    }
    case LogicalOperatorType::Delete:
        return joined(static_cast<const LogicalDelete &>(op).variables);
    case LogicalOperatorType::CallSubquery: {
        const auto &call = static_cast<const LogicalCallSubquery &>(op);
        return joined(call.importedVariables) + "|" + joined(call.returnedVariables);
    }
    default:
        return "";
    }
}

} // namespace plan_text_detail

// A plan on one line, parent first, each operator as its text followed by
// what the text leaves out in braces: "Project(b) <- Traversal(a-[r:]->b) <-
// NodeScan(a)". Two inputs print as "Join <- [left | right]", an empty slot as
// "null". Clones must print the same.
inline std::string planText(const logical::LogicalOperator *op) {
    if (op == nullptr)
        return "null";
    std::string line = op->toString();
    const std::string details = plan_text_detail::details(*op);
    if (!details.empty())
        line += "{" + details + "}";
    // The chain goes on for one or two children; any other count ends the line at this operator.
    const auto children = op->getChildren();
    if (children.size() == 1)
        return line + " <- " + planText(children[0]);
    if (children.size() == 2)
        return line + " <- [" + planText(children[0]) + " | " + planText(children[1]) + "]";
    return line;
}

// Passes on the raw pointer, so the caller keeps ownership, and an empty plan prints as "null".
inline std::string planText(const logical::LogicalPlan &plan) { return planText(plan.get()); }

} // namespace graph::query::testing
