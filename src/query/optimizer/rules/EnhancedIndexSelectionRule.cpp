/*
 * Chooses how the node scans of a plan are to find their nodes: by walking all of them, by label,
 * or by an index on one or several properties. A first walk copies comparisons with run-constant
 * values from the filters to the scans that bind their variables. A second walk weighs those
 * bounds with the scan's own equalities and ranges, attaches a composite lookup where an index
 * fits, and stores the choice in accessPath. The first walk has to come first, or the second would
 * weigh missing or outdated bounds. Filters are only read, so their tests stay in the plan.
 */
#include "query/optimizer/rules/EnhancedIndexSelectionRule.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/MapProjectionExpression.hpp"
#include "query/indexes/IndexManager.hpp"
#include "query/TreeWalk.hpp"
#include "query/logical/LogicalJoinOperators.hpp"
#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "query/optimizer/rules/RuleSupport.hpp"
#include "query/planner/ProjectionAnalysis.hpp"
#include "query/StackRoom.hpp"

namespace graph::query::optimizer::rules {

using logical::LogicalNodeScan;

namespace {

// Stored in LogicalNodeScan::accessPath as plain numbers, so renumbering them changes what readers
// of that field see.
constexpr uint32_t kAllNodes = 0;
constexpr uint32_t kLabelIndex = 1;
constexpr uint32_t kEquality = 2;
constexpr uint32_t kRange = 3;
constexpr uint32_t kComposite = 4;

// Fractions of a label's nodes each kind of predicate is expected to keep.
constexpr double kEqualityShare = 0.1;
constexpr double kRangeShare = 0.3;
// Scales the estimated rows of the property and composite paths, not of the label index: one
// equality on a label of 1000 nodes costs 1000 * 0.1 * 0.2 = 20.
constexpr double kIndexCostFactor = 0.2;

// A composite index is defined over its keys in one order; the pattern may
// name them in any order, so each order of a few keys is tried.
constexpr size_t kMaxPermutedKeys = 4;

// The three lists run in step: position i holds one key, its literal value and its expression,
// which is null for a literal. The first order for which an index exists is attached and ends the
// search; if none fits, the scan is left untouched. Up to four keys give at most 24 orders; with
// five or more only the order given is tried.
void attachCompositeLookup(LogicalNodeScan &scan, const indexes::IndexManager &indexes,
                           const std::vector<std::string> &keys, const std::vector<PropertyValue> &values,
                           const std::vector<logical::ExpressionPtr> &expressions) {
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // next_permutation ends once it is back at the sorted order, so order has to start as 0, 1, 2
    // and so on for each arrangement to be seen.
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
            // A lookup of literals alone carries no expression list. With one parameter among the
            // keys the list stays, null at the literals' places.
            if (!anyExpression)
                orderedExpressions.clear();
            scan.setCompositeLookup(std::move(ordered), std::move(orderedValues), std::move(orderedExpressions));
            return;
        }
    } while (keys.size() <= kMaxPermutedKeys && std::next_permutation(order.begin(), order.end()));
}

using expressions::BinaryOperatorType;
using expressions::Expression;
using expressions::ExpressionType;
using logical::ConstantKeyBound;
using logical::LogicalOperator;
using logical::LogicalOperatorType;

// Whether e has one value for the whole run: literals, parameters and what
// deterministic functions and operators make of them.
bool sameForEveryRow(const Expression *e) {
    requireStackRoom();
    if (e == nullptr)
        return false;
    switch (e->getType()) {
    case ExpressionType::LITERAL:
    case ExpressionType::LIST_LITERAL:
    case ExpressionType::PARAMETER:
        return true;
    case ExpressionType::FUNCTION_CALL: {
        const auto &call = static_cast<const expressions::FunctionCallExpression &>(*e);
        // A volatile function may give another value at each call, and an aggregate depends on the
        // rows it has read.
        if (call.isVolatile() || planner::isAggregateFunction(call.getFunctionName()))
            return false;
        break;
    }
    case ExpressionType::MAP_PROJECTION:
        // A map literal; a projection reads its variable.
        if (!static_cast<const expressions::MapProjectionExpression &>(*e).getVariableName().empty())
            return false;
        break;
    case ExpressionType::BINARY_OP:
    case ExpressionType::UNARY_OP:
    case ExpressionType::CASE:
    case ExpressionType::IS_NULL:
    case ExpressionType::IN:
    case ExpressionType::LIST_SLICE:
        break;
    // Types not named above, variables and property accesses among them, count as varying from row
    // to row. That only costs an index choice, while the opposite mistake would lose rows.
    default:
        return false;
    }
    // One varying operand spoils the whole: 1 + $p passes, 1 + v.x does not.
    for (const Expression *child : planner::subExpressions(*e))
        if (!sameForEveryRow(child))
            return false;
    return true;
}

// v.key op value, or value op v.key, with value the same for every row.
struct KeyComparison {
    std::string variable;
    ConstantKeyBound bound;
};

// Gives nothing for other operators and for comparisons with no property access on either side.
// With v.a = w.b the left side is taken as the key and the right one then fails as a varying
// value.
std::optional<KeyComparison> keyComparison(const Expression *e) {
    if (e == nullptr || e->getType() != ExpressionType::BINARY_OP)
        return std::nullopt;
    const auto &comparison = static_cast<const expressions::BinaryOpExpression &>(*e);
    ConstantKeyBound::Kind kind;
    switch (comparison.getOperator()) {
    case BinaryOperatorType::EQUAL:
        kind = ConstantKeyBound::Equal;
        break;
    case BinaryOperatorType::LESS_THAN:
        kind = ConstantKeyBound::Less;
        break;
    case BinaryOperatorType::LESS_EQUAL:
        kind = ConstantKeyBound::LessEqual;
        break;
    case BinaryOperatorType::GREATER_THAN:
        kind = ConstantKeyBound::Greater;
        break;
    case BinaryOperatorType::GREATER_EQUAL:
        kind = ConstantKeyBound::GreaterEqual;
        break;
    default:
        return std::nullopt;
    }
    const Expression *property = comparison.getLeft();
    const Expression *value = comparison.getRight();
    if (property == nullptr || property->getType() != ExpressionType::PROPERTY_ACCESS) {
        std::swap(property, value);
        // value < v.key is v.key > value.
        static constexpr ConstantKeyBound::Kind kMirror[] = {ConstantKeyBound::Equal, ConstantKeyBound::Greater,
                                                             ConstantKeyBound::GreaterEqual, ConstantKeyBound::Less,
                                                             ConstantKeyBound::LessEqual};
        // kMirror is indexed by the value of the kind, so it has to follow the order in which
        // ConstantKeyBound::Kind declares them. For 5 < v.age the kind Less becomes Greater, that
        // is v.age > 5.
        kind = kMirror[kind];
    }
    if (property == nullptr || property->getType() != ExpressionType::PROPERTY_ACCESS || !sameForEveryRow(value))
        return std::nullopt;
    const auto &access = static_cast<const expressions::VariableReferenceExpression &>(*property);
    // The bound gets a copy of the value, so it does not depend on the filter's predicate staying
    // alive.
    return KeyComparison{access.getVariableName(),
                         ConstantKeyBound{access.getPropertyName(), kind, logical::ExpressionPtr(value->clone())}};
}

// The scan that binds variable below op, reached only through operators
// that pass each row on or drop it whole, so that a row the scan leaves out
// is one the filter above would drop; null when there is none.
logical::LogicalNodeScan *scanBelow(LogicalOperator *op, const std::string &variable) {
    while (op != nullptr) {
        switch (op->getType()) {
        case LogicalOperatorType::NodeScan: {
            auto &scan = static_cast<logical::LogicalNodeScan &>(*op);
            // Reaching a scan of another variable ends the search without a result.
            return scan.variable == variable ? &scan : nullptr;
        }
        case LogicalOperatorType::Filter:
        case LogicalOperatorType::Traversal:
        case LogicalOperatorType::VarLengthTraversal:
        case LogicalOperatorType::NamedPath:
            op = op->getChildren().front();
            break;
        case LogicalOperatorType::Project: {
            const auto &project = static_cast<const logical::LogicalProject &>(*op);
            const bool passes =
                std::any_of(project.items.begin(), project.items.end(), [&variable](const logical::ProjectionItem &item) {
                    const Expression *e = item.expression.get();
                    // The column must be the variable itself under its own name. After WITH m AS
                    // v, a test of v speaks of what is called m below, so no bound may go to a
                    // scan by the name v.
                    return item.alias == variable && e != nullptr && e->getType() == ExpressionType::VARIABLE &&
                           static_cast<const expressions::VariableReferenceExpression &>(*e).getVariableName() ==
                               variable;
                });
            if (!passes)
                return nullptr;
            op = project.child.get();
            break;
        }
        case LogicalOperatorType::Join: {
            const auto &join = static_cast<const logical::LogicalJoin &>(*op);
            const std::vector<std::string> left = logical::outputsOf(join.left);
            // The right side is taken without a check; if it does not bind the variable either,
            // the search ends in null further down.
            op = std::find(left.begin(), left.end(), variable) != left.end() ? join.left.get() : join.right.get();
            break;
        }
        default:
            return nullptr;
        }
    }
    return nullptr;
}

// Uses a list of its own instead of recursion, so a long AND chain cannot exhaust the stack. The
// right operand is pushed first and the left one popped first, which keeps the written order: a
// AND (b AND c) gives a, b, c.
void collectConjuncts(const Expression *e, std::vector<const Expression *> &out) {
    std::vector<const Expression *> pending{e};
    while (!pending.empty()) {
        const Expression *next = pending.back();
        pending.pop_back();
        if (const auto *conjunction = asBinary(next, BinaryOperatorType::AND)) {
            pending.push_back(conjunction->getRight());
            pending.push_back(conjunction->getLeft());
        } else if (next != nullptr) {
            out.push_back(next);
        }
    }
}

} // namespace

logical::LogicalPlan EnhancedIndexSelectionRule::apply(logical::LogicalPlan plan, const QueryStatistics &statistics) {
    attachConstantBounds(plan.get());
    visit(plan.get(), statistics);
    return plan;
}

void EnhancedIndexSelectionRule::attachConstantBounds(logical::LogicalOperator *root) const {
    // Clearing needs a walk of its own. Several filters may add to one scan, and clearing during
    // the second walk could wipe what a filter above had just added. It also runs without an index
    // manager, so no old bounds remain.
    visitTree(root, [](LogicalOperator &op) {
        if (op.getType() == LogicalOperatorType::NodeScan)
            static_cast<logical::LogicalNodeScan &>(op).constantBounds.clear();
        return true;
    });
    if (!indexManager_)
        return;
    visitTree(root, [this](LogicalOperator &op) {
        if (op.getType() != LogicalOperatorType::Filter)
            return true;
        auto &filter = static_cast<logical::LogicalFilter &>(op);
        std::vector<const Expression *> conjuncts;
        collectConjuncts(filter.predicate.get(), conjuncts);
        // A generated filter may compare one name thousands of times.
        std::map<std::string, logical::LogicalNodeScan *> scans;
        for (const Expression *conjunct : conjuncts) {
            std::optional<KeyComparison> comparison = keyComparison(conjunct);
            if (!comparison || !indexManager_->hasPropertyIndex("node", comparison->bound.key))
                continue;
            // A variable without a reachable scan is remembered as null, so the search below the
            // filter runs once per name either way.
            auto found = scans.find(comparison->variable);
            if (found == scans.end())
                found = scans.emplace(comparison->variable, scanBelow(filter.child.get(), comparison->variable)).first;
            // The bound is moved out last, after its key has served the index question. Bounds on
            // the same key are all kept, none merged.
            if (found->second != nullptr)
                found->second->constantBounds.push_back(std::move(comparison->bound));
        }
        return true;
    });
}

void EnhancedIndexSelectionRule::visit(logical::LogicalOperator *node, const QueryStatistics &statistics) const {
    visitTree(node, [&](logical::LogicalOperator &op) {
        if (op.getType() != logical::LogicalOperatorType::NodeScan)
            return true;
        selectAccessPath(static_cast<LogicalNodeScan &>(op), statistics);
        return false;
    });
}

// Sets accessPath, and compositeLookup if an index covers the equality keys. Without an index
// manager the scan is left as it is. A scan with several labels is judged by its first one only.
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
    // A filter's comparison with a value known when the scan opens: a lookup
    // the scan may take, never part of a composite one.
    std::vector<std::string> constantEqualities;
    std::vector<std::string> constantRanges;
    for (const logical::ConstantKeyBound &bound : scan.constantBounds)
        (bound.kind == logical::ConstantKeyBound::Equal ? constantEqualities : constantRanges).push_back(bound.key);

    if (equalityKeys.size() >= 2)
        attachCompositeLookup(scan, indexes, equalityKeys, equalityValues, equalityExpressions);
    // Asked again here because a scan may already hold a lookup from before this call, and
    // attachCompositeLookup does not remove it when no order fits.
    const bool composite = scan.compositeLookup && scan.compositeLookup->keys.size() >= 2 &&
                           indexes.hasCompositeIndex("node", scan.compositeLookup->keys);
    const bool labelIndexed = !label.empty() && indexes.hasLabelIndex("node");
    const auto indexed = [&indexes](const std::string &key) { return indexes.hasPropertyIndex("node", key); };

    // Each test below overrides the one before it, so their order is the preference, weakest
    // first.
    if (statistics.nodeCount <= 0) {
        uint32_t path = labelIndexed ? kLabelIndex : kAllNodes;
        if (std::any_of(scan.rangePredicates.begin(), scan.rangePredicates.end(),
                        [&indexed](const logical::RangePredicate &range) { return indexed(range.key); }) ||
            std::any_of(constantRanges.begin(), constantRanges.end(), indexed))
            path = kRange;
        if (std::any_of(equalityKeys.begin(), equalityKeys.end(), indexed) ||
            std::any_of(constantEqualities.begin(), constantEqualities.end(), indexed))
            path = kEquality;
        if (composite)
            path = kComposite;
        scan.accessPath = path;
        return;
    }

    const double labelCount = static_cast<double>(statistics.getLabelCount(label));
    // Walking all nodes is the path to beat. The comparison is strict, so on equal cost the
    // earlier candidate stays: a label without figures of its own costs nodeCount and does not
    // displace the full walk.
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
    // The filters' equalities join only now, with the composite lookup settled. From here the key
    // list is longer than the value and expression lists, so only the names may be used.
    equalityKeys.insert(equalityKeys.end(), constantEqualities.begin(), constantEqualities.end());
    for (const std::string &key : equalityKeys) {
        if (!indexed(key))
            continue;
        double share = kEqualityShare;
        if (labelEntry != statistics.labelStatistics.end()) {
            const auto property = labelEntry->second.propertyStatistics.find(key);
            // With 50 distinct values a key is expected to keep 1/50 of the label, so 1000 nodes
            // cost 1000 * 0.02 * 0.2 = 4. A count of zero would divide by zero and is taken as
            // keeping all nodes.
            if (property != labelEntry->second.propertyStatistics.end())
                share = property->second.distinctValues > 0 ? 1.0 / property->second.distinctValues : 1.0;
        }
        consider(labelCount * share * kIndexCostFactor, kEquality);
    }
    // For 1000 nodes a range costs 1000 * 0.3 * 0.2 = 60, whatever its bounds are, so it loses to
    // an equality at the default share.
    for (const logical::RangePredicate &range : scan.rangePredicates)
        if (indexed(range.key))
            consider(labelCount * kRangeShare * kIndexCostFactor, kRange);
    if (std::any_of(constantRanges.begin(), constantRanges.end(), indexed))
        consider(labelCount * kRangeShare * kIndexCostFactor, kRange);
    // Each key multiplies the share once more, regardless of distinct counts: two keys over 1000
    // nodes cost 0.01 * 1000 * 0.2 = 2.
    if (composite)
        consider(std::pow(kEqualityShare, static_cast<double>(scan.compositeLookup->keys.size())) * labelCount *
                     kIndexCostFactor,
                 kComposite);
    scan.accessPath = path;
}

} // namespace graph::query::optimizer::rules
