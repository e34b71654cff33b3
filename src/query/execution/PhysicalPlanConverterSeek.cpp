#include "query/execution/PhysicalPlanConverter.hpp"

#include "query/TreeWalk.hpp"
#include "query/execution/operators/FilterOperator.hpp"
#include "query/execution/operators/IndexSeekJoinOperator.hpp"
#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/indexes/IndexManager.hpp"
#include "query/logical/LogicalJoinOperators.hpp"
#include "query/logical/LogicalNestedOperators.hpp"
#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "query/planner/ExpressionWalks.hpp"
#include "query/planner/PlanBindings.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <cctype>

namespace graph::query {

using namespace execution;
using namespace execution::operators;
using expressions::BinaryOperatorType;
using expressions::Expression;
using expressions::ExpressionType;

namespace {

// The seek's key and value: one side of an equality reads v.key, the other is
// known from a left row alone (built from literals, parameters, left
// variables and their properties through operators and deterministic
// functions), so evaluating it once per left row gives what the filter would
// compute for every pair.
struct SeekKey {
    std::string key;
    const Expression *value = nullptr;
};

bool knownFromLeftRow(const Expression *e, const std::string &variable, const std::vector<std::string> &leftNames) {
    requireStackRoom();
    if (e == nullptr)
        return false;
    switch (e->getType()) {
    case ExpressionType::LITERAL:
    case ExpressionType::PARAMETER:
        return true;
    case ExpressionType::VARIABLE:
    case ExpressionType::PROPERTY_ACCESS: {
        const auto &name = static_cast<const expressions::VariableReferenceExpression *>(e)->getVariableName();
        return name != variable && std::find(leftNames.begin(), leftNames.end(), name) != leftNames.end();
    }
    case ExpressionType::FUNCTION_CALL: {
        const auto &call = static_cast<const expressions::FunctionCallExpression &>(*e);
        if (call.isVolatile() || planner::containsAggregate(e))
            return false;
        break;
    }
    case ExpressionType::BINARY_OP:
    case ExpressionType::UNARY_OP:
        break;
    default:
        return false;
    }
    for (const Expression *child : planner::subExpressions(*e))
        if (!knownFromLeftRow(child, variable, leftNames))
            return false;
    return true;
}

const std::string *keyRead(const Expression *e, const std::string &variable) {
    if (e->getType() != ExpressionType::PROPERTY_ACCESS)
        return nullptr;
    const auto *access = static_cast<const expressions::VariableReferenceExpression *>(e);
    return access->getVariableName() == variable ? &access->getPropertyName() : nullptr;
}

// The first usable equality among the conjuncts of predicate. The seek
// computes its value for every left row before the filter runs, so a value
// that may fail is taken only from the first conjunct: none written before
// it may guard it. entity tells the left's names that hold a node or a
// relationship, whose properties read without fail.
bool findSeekKey(const Expression *predicate, const std::string &variable, const std::vector<std::string> &leftNames,
                 const std::function<bool(const std::string &)> &entity, const indexes::IndexManager &indexes,
                 SeekKey &found, bool first = true) {
    requireStackRoom();
    if (predicate == nullptr || predicate->getType() != ExpressionType::BINARY_OP)
        return false;
    const auto *binary = static_cast<const expressions::BinaryOpExpression *>(predicate);
    if (binary->getOperator() == BinaryOperatorType::AND)
        return findSeekKey(binary->getLeft(), variable, leftNames, entity, indexes, found, first) ||
               findSeekKey(binary->getRight(), variable, leftNames, entity, indexes, found, false);
    if (binary->getOperator() != BinaryOperatorType::EQUAL)
        return false;
    const Expression *sides[2] = {binary->getLeft(), binary->getRight()};
    for (int i = 0; i < 2; ++i) {
        const std::string *key = keyRead(sides[i], variable);
        const Expression *other = sides[1 - i];
        if (key != nullptr && other != nullptr && knownFromLeftRow(other, variable, leftNames) &&
            (first || !planner::mayFail(other, entity)) && indexes.hasPropertyIndex("node", *key)) {
            found = {*key, other};
            return true;
        }
    }
    return false;
}

// Whether an expression can reach the graph beyond the values already in a
// row: a pattern of its own reads edges a write may have added.
bool matchesPatterns(const Expression *e) {
    if (e == nullptr)
        return false;
    switch (e->getType()) {
    case ExpressionType::EXISTS:
    case ExpressionType::PATTERN_COMPREHENSION:
    case ExpressionType::SHORTEST_PATH:
        return true;
    default:
        break;
    }
    const auto children = planner::subExpressions(*e);
    return std::any_of(children.begin(), children.end(), matchesPatterns);
}

// The node scan at op, under early copies of conditions (Filters that keep
// the rows they fail on) when there are some; null for anything else. The
// copies only save work, so a seek may run them on its rows instead.
const logical::LogicalNodeScan *scanUnderEarlyCopies(const logical::LogicalOperator *op) {
    while (op != nullptr && op->getType() == logical::LogicalOperatorType::Filter &&
           static_cast<const logical::LogicalFilter &>(*op).keepsFailing)
        op = static_cast<const logical::LogicalFilter &>(*op).child.get();
    return op != nullptr && op->getType() == logical::LogicalOperatorType::NodeScan
               ? static_cast<const logical::LogicalNodeScan *>(op)
               : nullptr;
}

// Whether a seek's left input may be pulled a batch at a time: it reads rows
// from a list or a file, shapes them, or seeks nodes, and nothing else (the
// caller knows the statement's writes leave nodes alone). Pulling it lazily
// then yields what draining it first would.
bool streamsAlone(const logical::LogicalOperator *op) {
    requireStackRoom();
    switch (op->getType()) {
    case logical::LogicalOperatorType::SingleRow:
        return true;
    case logical::LogicalOperatorType::Unwind: {
        const auto &unwind = static_cast<const logical::LogicalUnwind &>(*op);
        if (matchesPatterns(unwind.listExpression.get()))
            return false;
        break;
    }
    case logical::LogicalOperatorType::LoadCsv: {
        const auto &load = static_cast<const logical::LogicalLoadCsv &>(*op);
        if (matchesPatterns(load.urlExpression.get()))
            return false;
        break;
    }
    case logical::LogicalOperatorType::Filter: {
        const auto &filter = static_cast<const logical::LogicalFilter &>(*op);
        if (matchesPatterns(filter.predicate.get()))
            return false;
        // A seek below: its own left decides.
        if (filter.child && filter.child->getType() == logical::LogicalOperatorType::Join) {
            const auto &join = static_cast<const logical::LogicalJoin &>(*filter.child);
            return join.left && scanUnderEarlyCopies(join.right.get()) != nullptr && streamsAlone(join.left.get());
        }
        break;
    }
    case logical::LogicalOperatorType::Project: {
        const auto &project = static_cast<const logical::LogicalProject &>(*op);
        for (const logical::ProjectionItem &item : project.items)
            if (matchesPatterns(item.expression.get()))
                return false;
        break;
    }
    default:
        return false;
    }
    for (const logical::LogicalOperator *child : op->getChildren())
        if (child != nullptr && !streamsAlone(child))
            return false;
    return true;
}

// The scan a filter over a product turns into a per-row index lookup, and
// the key and value it looks up; null when the filter has no such shape.
const logical::LogicalNodeScan *seekOf(const logical::LogicalOperator *op, const indexes::IndexManager *indexes,
                                       SeekKey &seek) {
    if (indexes == nullptr || op->getType() != logical::LogicalOperatorType::Filter)
        return nullptr;
    const auto &filter = static_cast<const logical::LogicalFilter &>(*op);
    if (!filter.child || filter.child->getType() != logical::LogicalOperatorType::Join)
        return nullptr;
    const auto &join = static_cast<const logical::LogicalJoin &>(*filter.child);
    const logical::LogicalNodeScan *found = scanUnderEarlyCopies(join.right.get());
    if (!join.left || found == nullptr)
        return nullptr;
    const auto &scan = *found;
    // Only a bare pattern: the scan's own filters have no place in the seek.
    if (!scan.propertyFilters.empty() || !scan.rangePredicates.empty() || !scan.parameterFilters.empty() ||
        scan.compositeLookup || scan.propertyMapExpression)
        return nullptr;
    const std::vector<std::string> leftNames = join.left->getOutputVariables();
    // A name both sides bind pairs rows by entity; the product does that.
    if (std::find(leftNames.begin(), leftNames.end(), scan.variable) != leftNames.end())
        return nullptr;
    const logical::LogicalOperator *left = join.left.get();
    const auto entity = [left](const std::string &name) { return planner::holdsEntity(left, name); };
    if (!findSeekKey(filter.predicate.get(), scan.variable, leftNames, entity, *indexes, seek))
        return nullptr;
    return &scan;
}

void collectSeeks(const logical::LogicalOperator *root, const indexes::IndexManager *indexes,
                  std::map<const logical::LogicalOperator *, std::string> &found) {
    visitTree(root, [&](const logical::LogicalOperator &op) {
        SeekKey seek;
        if (const logical::LogicalNodeScan *scan = seekOf(&op, indexes, seek))
            found[scan] = "index " + seek.key + " = " + seek.value->toString() + " per row";
        return true;
    });
}

} // namespace

std::map<const logical::LogicalOperator *, std::string>
PhysicalPlanConverter::seekScans(const logical::LogicalOperator *root) const {
    std::map<const logical::LogicalOperator *, std::string> found;
    collectSeeks(root, indexManager_.get(), found);
    return found;
}

PhysicalPlan PhysicalPlanConverter::convertIndexSeekJoin(const logical::LogicalOperator *op) {
    SeekKey seek;
    const logical::LogicalNodeScan *found = seekOf(op, indexManager_.get(), seek);
    if (found == nullptr)
        return nullptr;
    const auto &filter = static_cast<const logical::LogicalFilter &>(*op);
    const auto &join = static_cast<const logical::LogicalJoin &>(*filter.child);
    const logical::LogicalNodeScan &scan = *found;
    const bool stream = writesOnlyEdges_ && streamsAlone(join.left.get());
    std::optional<std::vector<std::string>> keys;
    if (const auto known = scanKeys_.find(scan.variable); known != scanKeys_.end()) {
        keys = known->second;
        // The filter above tests the key the seek looked up.
        if (std::find(keys->begin(), keys->end(), seek.key) == keys->end())
            keys->push_back(seek.key);
    }
    PhysicalPlan top = std::make_unique<IndexSeekJoinOperator>(
        dataManager_, indexManager_, convert(join.left.get()), scan.variable, scan.labels, seek.key,
        std::shared_ptr<Expression>(seek.value->clone()), stream, std::move(keys));
    // Early copies over the scan test the rows the seek found, lowest first.
    std::vector<const logical::LogicalFilter *> copies;
    for (const logical::LogicalOperator *below = join.right.get(); below != &scan;
         below = static_cast<const logical::LogicalFilter &>(*below).child.get())
        copies.push_back(static_cast<const logical::LogicalFilter *>(below));
    for (auto copy = copies.rbegin(); copy != copies.rend(); ++copy) {
        auto early = std::make_unique<FilterOperator>(std::move(top), (*copy)->predicate, dataManager_.get(),
                                                      (*copy)->toString(), true);
        early->setCopyTag((*copy)->copyTag);
        top = std::move(early);
    }
    // The written filter still decides each row: the seek may return more.
    auto written = std::make_unique<FilterOperator>(std::move(top), filter.predicate, dataManager_.get(),
                                                    filter.toString(), filter.keepsFailing);
    linkEarlyCopies(*written, filter);
    return written;
}

} // namespace graph::query
