/*
 * Turns the logical operators for LOAD CSV, EXPLAIN, PROFILE and transaction commands into
 * physical ones. LOAD CSV and PROFILE send their child through convert, so a plan is built below
 * them; EXPLAIN walks its child as a logical tree and records text, converting nothing below it.
 * The free functions serve that text: they render the conditions a scan or hop checks, leave out
 * what the access path already answers, and splice the rest into the operator's own description.
 */
#include "query/execution/PhysicalPlanConverter.hpp"

#include <algorithm>
#include <stdexcept>

#include "query/execution/operators/ExplainOperator.hpp"
#include "query/execution/operators/LoadCsvOperator.hpp"
#include "query/execution/operators/NodeScanOperator.hpp"
#include "query/execution/operators/ProfileOperator.hpp"
#include "query/execution/operators/TransactionControlOperator.hpp"
#include "query/logical/LogicalExplainOperators.hpp"
#include "query/logical/LogicalNestedOperators.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "query/logical/LogicalSchemaOperators.hpp"
#include "query/logical/LogicalTraversalOperators.hpp"

namespace graph::query {

using namespace execution;
using namespace execution::operators;

namespace {

// Quotes strings so that the text '5' reads apart from the number 5.
std::string literalText(const PropertyValue &value) {
    return value.getType() == PropertyType::STRING ? "'" + value.asString() + "'" : valueToString(value);
}

// The joiner depends on text being empty, so the first condition gets no leading AND.
void addCondition(std::string &text, const std::string &condition) {
    text += (text.empty() ? "" : " AND ") + condition;
}

// A null bound leaves its side out. For n.k with an exclusive lower bound 1 and an inclusive upper
// bound 5 the result is "n.k > 1 AND n.k <= 5".
std::string rangeText(const std::string &variable, const logical::RangePredicate &range) {
    std::string text;
    const std::string property = variable + "." + range.key;
    if (!range.lowerBound.isNull())
        addCondition(text, property + (range.lowerInclusive ? " >= " : " > ") + literalText(range.lowerBound));
    if (!range.upperBound.isNull())
        addCondition(text, property + (range.upperInclusive ? " <= " : " < ") + literalText(range.upperBound));
    return text;
}

// What a scan checks beyond what its access path answers, as a condition on
// the row ("n.k > 1 AND n.name = 'Ann'"): the optimizer moves filters into
// scans, and EXPLAIN shows them where they run.
std::string scanConditions(const logical::LogicalNodeScan &scan, const NodeScanSpec &spec) {
    const std::string &v = scan.variable;
    std::string text;
    // An index scan looks up either a literal or an expression. Without an equalityExpression it
    // is a literal, and the first property filter is then the one counted as answered.
    const bool literalLookup = spec.kind == IndexScan && !spec.equalityExpression;
    for (size_t i = 0; i < scan.propertyFilters.size(); ++i) {
        const auto &[key, value] = scan.propertyFilters[i];
        // A composite scan answers each filter whose key it covers: with keys a and b and filters
        // on a, b and c, only c is listed.
        const bool answered =
            (i == 0 && literalLookup) ||
            (spec.kind == CompositeScan &&
             std::find(spec.compositeKeys.begin(), spec.compositeKeys.end(), key) != spec.compositeKeys.end());
        if (!answered)
            addCondition(text, v + "." + key + " = " + literalText(value));
    }
    // A range scan answers the ranges on its own property only; ranges on other keys still run on
    // the row and are listed.
    for (const logical::RangePredicate &range : scan.rangePredicates)
        if (!(spec.kind == RangeScan && range.key == spec.propertyKey))
            addCondition(text, rangeText(v, range));
    for (const auto &[key, value] : scan.parameterFilters) {
        // The expressions are compared as pointers, not by their text, so a filter counts as
        // answered only if the spec holds the very same expression object.
        const bool answered =
            (spec.kind == IndexScan && spec.equalityExpression == value && spec.propertyKey == key) ||
            (spec.kind == CompositeScan &&
             std::find(spec.compositeKeys.begin(), spec.compositeKeys.end(), key) != spec.compositeKeys.end());
        if (!answered)
            addCondition(text, v + "." + key + " = " + (value ? value->toString() : std::string("null")));
    }
    if (scan.propertyMapExpression)
        addCondition(text, v + " has " + scan.propertyMapExpression->toString());
    return text;
}

// What a hop checks of its relationship and target: labels, properties and maps.
std::string traversalConditions(const logical::LogicalTraversal &hop) {
    std::string text;
    for (const std::string &label : hop.targetLabels)
        addCondition(text, hop.targetVariable + ":" + label);
    for (const auto &[key, value] : hop.targetPropertyFilters)
        addCondition(text, hop.targetVariable + "." + key + " = " + literalText(value));
    if (hop.targetPropertyMapExpression)
        addCondition(text, hop.targetVariable + " has " + hop.targetPropertyMapExpression->toString());
    // A hop without an edge variable has no name to put before the property, so the text reads
    // "relationship.since = 2020".
    const std::string edge = hop.edgeVariable.empty() ? std::string("relationship") : hop.edgeVariable;
    std::vector<std::pair<std::string, PropertyValue>> edgeFilters(hop.edgePropertyFilters.begin(),
                                                                    hop.edgePropertyFilters.end());
    // Sorting a copy by key keeps the text the same whatever order edgePropertyFilters iterates
    // in.
    std::sort(edgeFilters.begin(), edgeFilters.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[key, value] : edgeFilters)
        addCondition(text, edge + "." + key + " = " + literalText(value));
    if (hop.edgePropertyMapExpression)
        addCondition(text, edge + " has " + hop.edgePropertyMapExpression->toString());
    return text;
}

// Reopens the closing bracket: "Traversal(a)" with "b.x = 1" becomes "Traversal(a, where b.x =
// 1)". Text that does not end in a bracket comes back unchanged, without the conditions. The test
// for empty text must precede back(), which is undefined on an empty string.
std::string withConditions(std::string text, const std::string &conditions) {
    if (conditions.empty() || text.empty() || text.back() != ')')
        return text;
    text.pop_back();
    return text + ", where " + conditions + ")";
}

} // namespace

PhysicalPlan PhysicalPlanConverter::convertLoadCsv(const logical::LogicalOperator *op) {
    const auto &load = static_cast<const logical::LogicalLoadCsv &>(*op);
    // The input is optional. A null plan is passed on for a missing one, since convert would throw
    // on it.
    PhysicalPlan input = load.input ? convert(load.input.get()) : nullptr;
    return std::make_unique<LoadCsvOperator>(std::move(input), load.urlExpression, load.variable, load.withHeaders,
                                             load.fieldTerminator, dataManager_.get());
}

PhysicalPlan PhysicalPlanConverter::convertExplain(const logical::LogicalOperator *op) {
    auto explain = std::make_unique<ExplainOperator>();
    // A node scan's text gains the access path a run would take, decided here
    // as convertNodeScan decides it: "NodeScan(p:Person, index id = $id)".
    // A scan looked up once per incoming row says so instead.
    const auto &child = static_cast<const logical::LogicalExplain &>(*op).child;
    // A seek is recognised at the Filter above a join, which cannot be seen from the scan itself.
    // The whole tree is therefore searched once beforehand, and describe finds a scan by its
    // address.
    const std::map<const logical::LogicalOperator *, std::string> seeks = seekScans(child.get());
    // Holds a reference to the local seeks, so it may be called only while this method runs.
    const auto describe = [this, &seeks](const logical::LogicalOperator &node) {
        std::string text = node.toString();
        if (node.getType() == logical::LogicalOperatorType::Traversal)
            return withConditions(std::move(text),
                                  traversalConditions(static_cast<const logical::LogicalTraversal &>(node)));
        if (node.getType() != logical::LogicalOperatorType::NodeScan || text.empty() || text.back() != ')')
            return text;
        const auto &scan = static_cast<const logical::LogicalNodeScan &>(node);
        // The closing bracket comes off here, and both returns below put it back.
        text.pop_back();
        const auto seek = seeks.find(&node);
        // No conditions are added for a seek: seekOf accepts only scans that have no filters of
        // their own.
        if (seek != seeks.end())
            return text + ", " + seek->second + ")";
        const NodeScanSpec spec = nodeScanSpecOf(indexManager_.get(), scan);
        return withConditions(text + ", " + describeAccessPath(spec) + ")", scanConditions(scan, spec));
    };
    if (child)
        explain->addEntries(child.get(), 0, describe);
    return explain;
}

PhysicalPlan PhysicalPlanConverter::convertProfile(const logical::LogicalOperator *op) {
    // convert refuses an absent child with its null-operator error.
    const auto &profile = static_cast<const logical::LogicalProfile &>(*op);
    return std::make_unique<ProfileOperator>(convert(profile.child.get()), profile.childRows);
}

PhysicalPlan PhysicalPlanConverter::convertTransactionControl(const logical::LogicalOperator *op) {
    const logical::TransactionCommand command = static_cast<const logical::LogicalTransactionControl &>(*op).command;
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a newly added command. Until it has a case, such a command ends in the throw below.
    switch (command) {
    case logical::TransactionCommand::BEGIN:
    case logical::TransactionCommand::COMMIT:
    case logical::TransactionCommand::ROLLBACK:
        return std::make_unique<TransactionControlOperator>(command);
    }
    throw std::runtime_error("PhysicalPlanConverter: unknown transaction command");
}

} // namespace graph::query
