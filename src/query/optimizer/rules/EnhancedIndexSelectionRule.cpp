#include "query/optimizer/rules/EnhancedIndexSelectionRule.hpp"

#include <algorithm>
#include <cmath>

#include "query/indexes/IndexManager.hpp"
#include "query/TreeWalk.hpp"
#include "query/logical/LogicalScanOperators.hpp"

namespace graph::query::optimizer::rules {

using logical::LogicalNodeScan;

namespace {

constexpr uint32_t kAllNodes = 0;
constexpr uint32_t kLabelIndex = 1;
constexpr uint32_t kEquality = 2;
constexpr uint32_t kRange = 3;
constexpr uint32_t kComposite = 4;

// Fractions of a label's nodes each kind of predicate is expected to keep.
constexpr double kEqualityShare = 0.1;
constexpr double kRangeShare = 0.3;
constexpr double kIndexCostFactor = 0.2;

// A composite index is defined over its keys in one order; the pattern may
// name them in any order, so each order of a few keys is tried.
constexpr size_t kMaxPermutedKeys = 4;

void attachCompositeLookup(LogicalNodeScan &scan, const indexes::IndexManager &indexes,
                           const std::vector<std::string> &keys, const std::vector<PropertyValue> &values,
                           const std::vector<logical::ExpressionPtr> &expressions) {
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    do {
        std::vector<std::string> ordered;
        for (size_t i : order)
            ordered.push_back(keys[i]);
        if (indexes.hasCompositeIndex("node", ordered)) {
            std::vector<PropertyValue> orderedValues;
            std::vector<logical::ExpressionPtr> orderedExpressions;
            for (size_t i : order) {
                orderedValues.push_back(values[i]);
                orderedExpressions.push_back(logical::cloneExpression(expressions[i]));
            }
            const bool anyExpression = std::any_of(orderedExpressions.begin(), orderedExpressions.end(),
                                                   [](const logical::ExpressionPtr &e) { return e != nullptr; });
            if (!anyExpression)
                orderedExpressions.clear();
            scan.setCompositeLookup(std::move(ordered), std::move(orderedValues), std::move(orderedExpressions));
            return;
        }
    } while (keys.size() <= kMaxPermutedKeys && std::next_permutation(order.begin(), order.end()));
}

} // namespace

logical::LogicalPlan EnhancedIndexSelectionRule::apply(logical::LogicalPlan plan, const QueryStatistics &statistics) {
    visit(plan.get(), statistics);
    return plan;
}

void EnhancedIndexSelectionRule::visit(logical::LogicalOperator *node, const QueryStatistics &statistics) const {
    visitTree(node, [&](logical::LogicalOperator &op) {
        if (op.getType() != logical::LogicalOperatorType::NodeScan)
            return true;
        selectAccessPath(static_cast<LogicalNodeScan &>(op), statistics);
        return false;
    });
}

void EnhancedIndexSelectionRule::selectAccessPath(LogicalNodeScan &scan, const QueryStatistics &statistics) const {
    if (!indexManager_)
        return;
    const indexes::IndexManager &indexes = *indexManager_;
    const std::string label = scan.labels.empty() ? std::string() : scan.labels.front();

    // Every key the scan tests for equality, literal (not null) or parameter,
    // once each; a literal wins over a parameter on the same key.
    std::vector<std::string> equalityKeys;
    std::vector<PropertyValue> equalityValues;
    std::vector<logical::ExpressionPtr> equalityExpressions;
    const auto addEquality = [&](const std::string &key, const PropertyValue &value,
                                 const logical::ExpressionPtr &expression) {
        if (std::find(equalityKeys.begin(), equalityKeys.end(), key) != equalityKeys.end())
            return;
        equalityKeys.push_back(key);
        equalityValues.push_back(value);
        equalityExpressions.push_back(expression);
    };
    for (const auto &[key, value] : scan.propertyFilters)
        if (!value.isNull())
            addEquality(key, value, nullptr);
    for (const auto &[key, value] : scan.parameterFilters)
        addEquality(key, PropertyValue(), value);

    if (equalityKeys.size() >= 2)
        attachCompositeLookup(scan, indexes, equalityKeys, equalityValues, equalityExpressions);
    const bool composite = scan.compositeLookup && scan.compositeLookup->keys.size() >= 2 &&
                           indexes.hasCompositeIndex("node", scan.compositeLookup->keys);
    const bool labelIndexed = !label.empty() && indexes.hasLabelIndex("node");
    const auto indexed = [&indexes](const std::string &key) { return indexes.hasPropertyIndex("node", key); };

    if (statistics.nodeCount <= 0) {
        uint32_t path = labelIndexed ? kLabelIndex : kAllNodes;
        if (std::any_of(scan.rangePredicates.begin(), scan.rangePredicates.end(),
                        [&indexed](const logical::RangePredicate &range) { return indexed(range.key); }))
            path = kRange;
        if (std::any_of(equalityKeys.begin(), equalityKeys.end(), indexed))
            path = kEquality;
        if (composite)
            path = kComposite;
        scan.accessPath = path;
        return;
    }

    const double labelCount = static_cast<double>(statistics.getLabelCount(label));
    double best = static_cast<double>(statistics.nodeCount);
    uint32_t path = kAllNodes;
    auto consider = [&best, &path](double cost, uint32_t candidate) {
        if (cost < best) {
            best = cost;
            path = candidate;
        }
    };
    if (labelIndexed)
        consider(labelCount, kLabelIndex);
    const auto labelEntry = statistics.labelStatistics.find(label);
    for (const std::string &key : equalityKeys) {
        if (!indexed(key))
            continue;
        double share = kEqualityShare;
        if (labelEntry != statistics.labelStatistics.end()) {
            const auto property = labelEntry->second.propertyStatistics.find(key);
            if (property != labelEntry->second.propertyStatistics.end())
                share = property->second.distinctValues > 0 ? 1.0 / property->second.distinctValues : 1.0;
        }
        consider(labelCount * share * kIndexCostFactor, kEquality);
    }
    for (const logical::RangePredicate &range : scan.rangePredicates)
        if (indexed(range.key))
            consider(labelCount * kRangeShare * kIndexCostFactor, kRange);
    if (composite)
        consider(std::pow(kEqualityShare, static_cast<double>(scan.compositeLookup->keys.size())) * labelCount *
                     kIndexCostFactor,
                 kComposite);
    scan.accessPath = path;
}

} // namespace graph::query::optimizer::rules
