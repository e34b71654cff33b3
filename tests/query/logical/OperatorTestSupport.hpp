/*
 * Builds small logical plans for operator tests and offers two ways to observe ownership: a child
 * that flags its own destruction, and a collector of the expression addresses an operator holds.
 * The builders start from the short helpers for parameters, variable references and scans, then
 * fill in fields that the constructors are not given. Their names and values show up in the
 * expected texts of the test table, so a change here usually needs one there. Functions are inline
 * so that several source files can include them.
 */
#pragma once

#include <memory>
#include <set>
#include <string>

#include "query/expressions/ParameterExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/logical/LogicalCreateMergeOperators.hpp"
#include "query/logical/LogicalMergePattern.hpp"
#include "query/logical/LogicalNestedOperators.hpp"
#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/logical/LogicalTraversalOperators.hpp"
#include "query/logical/LogicalUpdateOperators.hpp"

namespace graph::query::testing {

using namespace logical;

// Makes a new object on each call, so two operators share an expression only if a clone copied the
// pointer. Prints with a dollar sign, as in $p.
inline ExpressionPtr param(const std::string &name) { return std::make_shared<expressions::ParameterExpression>(name); }
// Like param, but prints as the bare name, as in "n DESC".
inline ExpressionPtr ref(const std::string &name) {
    return std::make_shared<expressions::VariableReferenceExpression>(name);
}
// The plainest input, with no labels or filters: it prints as NodeScan(n) and outputs just its
// variable.
inline LogicalPlan scan(const std::string &name) {
    return std::make_unique<LogicalNodeScan>(name, std::vector<std::string>{}, PropertyFilters{});
}

// An input that records its destruction, to see what happens to a child a
// failing setChild was offered.
class Probe : public LogicalSingleRow {
public:
    // Keeps a reference to the caller's flag, so the flag must still exist when the probe dies.
    explicit Probe(bool &destroyed) : destroyed_(destroyed) {}
    // Runs even when the probe is deleted through a base pointer, because override requires the
    // base destructor to be virtual.
    ~Probe() override { destroyed_ = true; }

private:
    bool &destroyed_;
};

// Every expression object an operator holds, to prove a clone shares none.
inline std::set<const expressions::Expression *> expressionsOf(const LogicalOperator &op) {
    // Holds bare addresses without ownership, so they are valid only while the operator lives.
    std::set<const expressions::Expression *> found;
    auto add = [&found](const ExpressionPtr &expression) {
        // Nulls are left out because an unset expression is null in both source and clone, and
        // would look like a shared one.
        if (expression)
            found.insert(expression.get());
    };
    // Label items carry a null value, which add skips.
    auto addMerge = [&](const std::vector<MergeSetItem> &items) {
        for (const MergeSetItem &item : items)
            add(item.value);
    };
    // The type tag decides each cast, so it has to match the real class. Inputs are not followed:
    // only the given operator's own expressions are collected.
    switch (op.getType()) {
    case LogicalOperatorType::NodeScan:
        add(static_cast<const LogicalNodeScan &>(op).propertyMapExpression);
        break;
    case LogicalOperatorType::Filter:
        add(static_cast<const LogicalFilter &>(op).predicate);
        break;
    case LogicalOperatorType::Project:
        for (const ProjectionItem &item : static_cast<const LogicalProject &>(op).items)
            add(item.expression);
        break;
    case LogicalOperatorType::Aggregate: {
        const auto &aggregate = static_cast<const LogicalAggregate &>(op);
        for (const ExpressionPtr &key : aggregate.groupBy)
            add(key);
        // count(*) has neither argument, so the operator from aggregate() yields three
        // expressions: k, x and $q.
        for (const AggregateItem &item : aggregate.aggregates) {
            add(item.argument);
            add(item.secondArgument);
        }
        break;
    }
    case LogicalOperatorType::Sort:
        for (const SortItem &item : static_cast<const LogicalSort &>(op).sortItems)
            add(item.expression);
        break;
    case LogicalOperatorType::Unwind:
        add(static_cast<const LogicalUnwind &>(op).listExpression);
        break;
    case LogicalOperatorType::Traversal:
        add(static_cast<const LogicalTraversal &>(op).targetPropertyMapExpression);
        add(static_cast<const LogicalTraversal &>(op).edgePropertyMapExpression);
        break;
    case LogicalOperatorType::VarLengthTraversal:
        add(static_cast<const LogicalVarLengthTraversal &>(op).targetPropertyMapExpression);
        break;
    case LogicalOperatorType::CreateNode:
        // Constant properties are values and not expressions, so createNode() yields two entries,
        // $x and $m, and nothing for k=1.
        for (const auto &[key, expression] : static_cast<const LogicalCreateNode &>(op).propertyExpressions)
            add(expression);
        add(static_cast<const LogicalCreateNode &>(op).propertyMapExpression);
        break;
    case LogicalOperatorType::CreateEdge:
        for (const auto &[key, expression] : static_cast<const LogicalCreateEdge &>(op).propertyExpressions)
            add(expression);
        add(static_cast<const LogicalCreateEdge &>(op).propertyMapExpression);
        break;
    case LogicalOperatorType::MergeNode:
        for (const auto &[key, expression] : static_cast<const LogicalMergeNode &>(op).propertyExpressions)
            add(expression);
        addMerge(static_cast<const LogicalMergeNode &>(op).onCreate);
        addMerge(static_cast<const LogicalMergeNode &>(op).onMatch);
        break;
    case LogicalOperatorType::MergeEdge:
        for (const auto &[key, expression] : static_cast<const LogicalMergeEdge &>(op).propertyExpressions)
            add(expression);
        addMerge(static_cast<const LogicalMergeEdge &>(op).onCreate);
        addMerge(static_cast<const LogicalMergeEdge &>(op).onMatch);
        break;
    case LogicalOperatorType::MergePattern: {
        // Expressions sit on the nodes, on the edges and in both item lists. For mergePattern()
        // that gives $k, $w and $t, while the label item adds nothing.
        const auto &merge = static_cast<const LogicalMergePattern &>(op);
        for (const MergePatternNode &node : merge.nodes)
            for (const auto &[key, expression] : node.propertyExpressions)
                add(expression);
        for (const MergePatternEdge &edge : merge.edges)
            for (const auto &[key, expression] : edge.propertyExpressions)
                add(expression);
        addMerge(merge.onCreate);
        addMerge(merge.onMatch);
        break;
    }
    case LogicalOperatorType::Set:
        for (const SetItem &item : static_cast<const LogicalSet &>(op).items)
            add(item.value);
        break;
    case LogicalOperatorType::Foreach:
        // The body is a child operator, so its expressions are not collected here.
        add(static_cast<const LogicalForeach &>(op).listExpression);
        break;
    case LogicalOperatorType::LoadCsv:
        add(static_cast<const LogicalLoadCsv &>(op).urlExpression);
        break;
    // A kind without a case yields an empty set, which leaves the clone test nothing to compare. A
    // kind's expressions are checked only once it has a case here.
    default:
        break;
    }
    return found;
}

// Operators with every field the text leaves out filled in.
inline LogicalPlan traversal() {
    auto hop = std::make_unique<LogicalTraversal>(scan("a"), "a", "r", "b", "T", "in", std::vector<std::string>{"L"},
                                                  PropertyFilters{{"k", PropertyValue(1)}},
                                                  EdgePropertyFilters{{"w", PropertyValue(2)}});
    // These two types are what prints as T|U, although the constructor was given only T.
    hop->edgeTypes = {"T", "U"};
    // Prints as "into".
    hop->targetBound = true;
    // Prints as !q.
    hop->distinctFromEdges = {"q"};
    // Neither map appears in the text, so the clone test sees them only through expressionsOf.
    hop->targetPropertyMapExpression = param("t");
    hop->edgePropertyMapExpression = param("e");
    return hop;
}

inline LogicalPlan varLength() {
    // The bounds 1 and 3 print as *1..3.
    auto hop = std::make_unique<LogicalVarLengthTraversal>(scan("a"), "a", "r", "b", "T", "both", 1, 3,
                                                           std::vector<std::string>{}, PropertyFilters{});
    hop->targetPropertyMapExpression = param("t");
    hop->distinctFromEdges = {"q"};
    return hop;
}

inline LogicalPlan enrichedScan() {
    auto node = std::make_unique<LogicalNodeScan>("n", std::vector<std::string>{"Person", "Admin"},
                                                  PropertyFilters{{"name", PropertyValue("Ann")}});
    // A lower bound of 18 with lowerInclusive false, and a default-built value as the upper one.
    // It prints as 18<age, with nothing for the upper end.
    node->rangePredicates.push_back({"age", PropertyValue(18), PropertyValue(), false, true});
    // Only the keys reach the text, as composite[a,b].
    node->compositeLookup = CompositeLookup{{"a", "b"}, {PropertyValue(1), PropertyValue(2)}};
    // Printed as "path 4" and read back after cloning, so the number must agree with both tests.
    node->accessPath = 4;
    node->propertyMapExpression = param("props");
    return node;
}

inline LogicalPlan aggregate() {
    std::vector<AggregateItem> calls;
    // The null argument is what prints as count(*).
    calls.emplace_back("count", nullptr, "c", false, nullptr);
    // The true prints as DISTINCT and the last argument follows x, giving percentiledisc(DISTINCT
    // x, $q).
    calls.emplace_back("percentiledisc", ref("x"), "p", true, param("q"));
    // The last list names the group keys in order, so k is output as key, and the outputs are key,
    // c and p.
    return std::make_unique<LogicalAggregate>(scan("n"), std::vector<ExpressionPtr>{ref("k")}, std::move(calls),
                                              std::vector<std::string>{"key"});
}

inline LogicalPlan createNode() {
    // The input already supplies n, which is why the expected outputs list it twice. The text
    // shows the constant k=1, then x=$x, then the whole map $m.
    auto create =
        std::make_unique<LogicalCreateNode>("n", std::vector<std::string>{"A"}, PropertyMap{{"k", PropertyValue(1)}},
                                            PropertyExpressions{{"x", param("x")}}, scan("n"));
    create->propertyMapExpression = param("m");
    return create;
}

inline LogicalPlan createEdge() {
    auto create = std::make_unique<LogicalCreateEdge>("", "T", PropertyMap{}, "a", "b", scan("a"));
    // The constructor call passes only constant properties, so the expression is assigned
    // afterwards and prints as w=$w.
    create->propertyExpressions = {{"w", param("w")}};
    return create;
}

inline LogicalPlan mergeNode() {
    // Built with a null input, and the text then has no "<-" part at all. The create item assigns
    // n.c=$c, while the match item sets label L and so has no value.
    auto merge = std::make_unique<LogicalMergeNode>(
        "n", std::vector<std::string>{"P"}, PropertyMap{}, std::vector<MergeSetItem>{{"n", "c", param("c")}},
        std::vector<MergeSetItem>{{"n", "L", nullptr, SetItem::LABEL}}, nullptr);
    merge->propertyExpressions = {{"id", param("id")}};
    return merge;
}

inline LogicalPlan mergeEdge() {
    // The match list is empty, so the text has a create part and no match part.
    auto merge = std::make_unique<LogicalMergeEdge>("a", "r", "b", "KNOWS", "out", PropertyMap{},
                                                    std::vector<MergeSetItem>{{"r", "t", param("t")}},
                                                    std::vector<MergeSetItem>{}, scan("a"));
    merge->propertyExpressions = {{"w", param("w")}};
    return merge;
}

inline LogicalPlan mergePattern() {
    // Only b has a property, so the text must say which variable it belongs to: b:k=$k.
    std::vector<MergePatternNode> nodes{{"a", {}, PropertyMap{}, {}},
                                        {"b", {"L"}, PropertyMap{}, PropertyExpressions{{"k", param("k")}}}};
    // The direction "in" turns the printed arrow around: (a)<-[r:T]-(b).
    std::vector<MergePatternEdge> edges{{"r", "T", "in", PropertyMap{}, PropertyExpressions{{"w", param("w")}}}};
    // The input supplies a, which is also in the pattern, yet the expected outputs a,r,b list it
    // once.
    return std::make_unique<LogicalMergePattern>(
        std::move(nodes), std::move(edges), std::vector<MergeSetItem>{{"r", "t", param("t")}},
        std::vector<MergeSetItem>{{"b", "M", nullptr, SetItem::LABEL}}, scan("a"));
}

} // namespace graph::query::testing
