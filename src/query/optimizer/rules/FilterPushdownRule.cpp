/*
 * Moves the conditions of filters down the plan, so that rows are dropped before joins and
 * traversals work on them. Each filter is split at its ANDs. A conjunct that cannot fail sinks
 * operator by operator through pushSingle, and at a node scan it may become one of the scan's own
 * tests, which removes the filter. A conjunct that may fail stays where it was written and sends a
 * tagged early copy down instead. What stays is joined into one filter again, which remembers its
 * copies so that a later pass uses the same tags.
 */
#include "query/optimizer/rules/FilterPushdownRule.hpp"

#include <algorithm>
#include <iterator>
#include <map>

#include "query/expressions/SameExpression.hpp"
#include "query/expressions/ValueComparison.hpp"
#include "query/logical/LogicalJoinOperators.hpp"
#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/logical/LogicalTraversalOperators.hpp"
#include "query/optimizer/rules/RuleSupport.hpp"
#include "query/planner/ExpressionWalks.hpp"
#include "query/planner/PlanBindings.hpp"

namespace graph::query::optimizer::rules {

using namespace expressions;
using logical::ExpressionPtr;
using logical::LogicalFilter;
using logical::LogicalNodeScan;
using logical::LogicalOperator;
using logical::LogicalOperatorType;
using logical::LogicalPlan;

namespace {

// True for an empty set as well; pushSingle turns away predicates without variables before it
// asks.
bool within(const std::set<std::string> &names, const std::vector<std::string> &outputs) {
    return std::all_of(names.begin(), names.end(), [&outputs](const std::string &name) {
        return std::find(outputs.begin(), outputs.end(), name) != outputs.end();
    });
}

bool disjoint(const std::set<std::string> &names, const std::vector<std::string> &outputs) {
    return std::none_of(outputs.begin(), outputs.end(),
                        [&names](const std::string &name) { return names.count(name); });
}

// Every name is a column the Project copies unchanged from its input.
bool passesThrough(const std::set<std::string> &names, const logical::LogicalProject &project) {
    return std::all_of(names.begin(), names.end(), [&project](const std::string &name) {
        return std::any_of(project.items.begin(), project.items.end(), [&name](const logical::ProjectionItem &item) {
            const Expression *e = item.expression.get();
            // A renamed or computed column fails here: after WITH a AS b, a test of b would find
            // no such name below the Project.
            return item.alias == name && e != nullptr && e->getType() == ExpressionType::VARIABLE &&
                   static_cast<const VariableReferenceExpression *>(e)->getVariableName() == name;
        });
    });
}

// The input slot below a traversal or named path (its only child).
LogicalPlan *passThroughInput(LogicalOperator &op) {
    switch (op.getType()) {
    case LogicalOperatorType::Traversal:
        return &static_cast<logical::LogicalTraversal &>(op).child;
    case LogicalOperatorType::VarLengthTraversal:
        return &static_cast<logical::LogicalVarLengthTraversal &>(op).child;
    case LogicalOperatorType::NamedPath:
        return &static_cast<logical::LogicalNamedPath &>(op).child;
    default:
        return nullptr;
    }
}

bool isNumber(const PropertyValue &value) {
    return value.getType() == PropertyType::INTEGER || value.getType() == PropertyType::DOUBLE;
}

// Bounds of different kinds are never merged: keeping one would drop the
// other's test.
bool sameKind(const PropertyValue &a, const PropertyValue &b) {
    return (isNumber(a) && isNumber(b)) || (a.getType() == PropertyType::STRING && b.getType() == PropertyType::STRING);
}

// A null literal becomes a null value. Both absorb functions turn it away first, since a null
// bound in a range means that the side is open.
PropertyValue literalValue(const LiteralExpression &literal) {
    if (literal.isBoolean())
        return PropertyValue(literal.getBooleanValue());
    if (literal.isInteger())
        return PropertyValue(literal.getIntegerValue());
    if (literal.isDouble())
        return PropertyValue(literal.getDoubleValue());
    if (literal.isString())
        return PropertyValue(literal.getStringValue());
    return PropertyValue();
}

// True means the scan now makes this test and the caller may drop the filter; false means the scan
// is unchanged.
bool absorbEquality(LogicalNodeScan &scan, const Expression *property, const Expression *value) {
    const std::string *key = propertyOf(property, scan.variable);
    if (key == nullptr || value == nullptr)
        return false;
    if (value->getType() == ExpressionType::PARAMETER) {
        // Added without looking for the same key: a parameter's value is unknown here, so v.p = $a
        // and v.p = $b must both remain as tests.
        scan.parameterFilters.emplace_back(*key, ExpressionPtr(value->clone()));
        return true;
    }
    const LiteralExpression *literal = asLiteral(value);
    // v.p = null holds for no row; the Filter says so by itself.
    if (literal == nullptr || literal->isNull())
        return false;
    // One literal per key: after v.p = 1 was taken, v.p = 2 stays a filter, and the two together
    // rightly let no row through.
    const bool present = std::any_of(scan.propertyFilters.begin(), scan.propertyFilters.end(),
                                     [key](const auto &entry) { return entry.first == *key; });
    if (present)
        return false;
    scan.propertyFilters.emplace_back(*key, literalValue(*literal));
    return true;
}

// v.p op x with the property on the left (swapped: x op v.p).
bool absorbRange(LogicalNodeScan &scan, BinaryOperatorType op, const Expression *property, const Expression *value,
                 bool swapped) {
    const std::string *key = propertyOf(property, scan.variable);
    const LiteralExpression *literal = asLiteral(value);
    // Parameters, booleans and null stay in the filter: bounds can only be compared and merged
    // here when their values are known numbers or strings.
    if (key == nullptr || literal == nullptr || !(literal->isInteger() || literal->isDouble() || literal->isString()))
        return false;
    // Turns the operator round to suit the property on the left: 5 < v.age is treated as v.age >
    // 5.
    if (swapped)
        op = op == BinaryOperatorType::LESS_THAN      ? BinaryOperatorType::GREATER_THAN
             : op == BinaryOperatorType::GREATER_THAN ? BinaryOperatorType::LESS_THAN
             : op == BinaryOperatorType::LESS_EQUAL   ? BinaryOperatorType::GREATER_EQUAL
                                                      : BinaryOperatorType::LESS_EQUAL;
    const bool lower = op == BinaryOperatorType::GREATER_THAN || op == BinaryOperatorType::GREATER_EQUAL;
    const bool inclusive = op == BinaryOperatorType::GREATER_EQUAL || op == BinaryOperatorType::LESS_EQUAL;
    const PropertyValue x = literalValue(*literal);

    auto range = std::find_if(scan.rangePredicates.begin(), scan.rangePredicates.end(),
                              [key](const logical::RangePredicate &r) { return r.key == *key; });
    // One entry per key holds both sides, each open while its value is null. The iterator is taken
    // anew because push_back may move the elements. A new entry cannot fail the kind check below,
    // so no entry with two open sides is left behind.
    if (range == scan.rangePredicates.end()) {
        scan.rangePredicates.push_back(logical::RangePredicate{*key, PropertyValue(), PropertyValue(), true, true});
        range = std::prev(scan.rangePredicates.end());
    }
    PropertyValue &bound = lower ? range->lowerBound : range->upperBound;
    bool &boundInclusive = lower ? range->lowerInclusive : range->upperInclusive;
    if (!bound.isNull() && !sameKind(bound, x))
        return false;
    // Keeps the stricter of two bounds. With v.age > 5 stored, v.age >= 7 makes it 7 inclusive,
    // and v.age > 7 then makes it 7 exclusive. A further v.age >= 7 changes nothing, as the stored
    // bound already implies it, and still counts as absorbed.
    const bool tighter =
        bound.isNull() || (lower ? valueLess(bound, x) : valueLess(x, bound)) || (valuesEqual(bound, x) && !inclusive);
    if (tighter) {
        bound = x;
        boundInclusive = inclusive;
    }
    return true;
}

} // namespace

// The operands belong to the AND node, so they are cloned to be shared on their own. A predicate
// without AND goes out as the same object, not a copy. An absent operand adds nothing.
void FilterPushdownRule::splitConjuncts(const ExpressionPtr &expression, std::vector<ExpressionPtr> &out) {
    requireStackRoom();
    if (!expression)
        return;
    if (const auto *conjunction = asBinary(expression.get(), BinaryOperatorType::AND)) {
        splitConjuncts(conjunction->getLeft() ? ExpressionPtr(conjunction->getLeft()->clone()) : nullptr, out);
        splitConjuncts(conjunction->getRight() ? ExpressionPtr(conjunction->getRight()->clone()) : nullptr, out);
        return;
    }
    out.push_back(expression);
}

bool FilterPushdownRule::absorbIntoScan(LogicalNodeScan &scan, const ExpressionPtr &predicate) {
    if (!predicate || predicate->getType() != ExpressionType::BINARY_OP)
        return false;
    const auto &comparison = static_cast<const BinaryOpExpression &>(*predicate);
    const Expression *l = comparison.getLeft();
    const Expression *r = comparison.getRight();
    switch (comparison.getOperator()) {
    case BinaryOperatorType::EQUAL:
        // Tried both ways round, as 1 = v.p is as good as v.p = 1. A failed first try leaves the
        // scan unchanged, so the second starts clean.
        return absorbEquality(scan, l, r) || absorbEquality(scan, r, l);
    case BinaryOperatorType::LESS_THAN:
    case BinaryOperatorType::GREATER_THAN:
    case BinaryOperatorType::LESS_EQUAL:
    case BinaryOperatorType::GREATER_EQUAL:
        if (propertyOf(l, scan.variable) != nullptr)
            return absorbRange(scan, comparison.getOperator(), l, r, false);
        return absorbRange(scan, comparison.getOperator(), r, l, true);
    default:
        return false;
    }
}

// Children come first, so the input of a filter has already been rewritten when the filter itself
// is taken up.
LogicalPlan FilterPushdownRule::apply(LogicalPlan plan, const QueryStatistics &statistics) {
    return rewriteBottomUp(std::move(plan), [&](LogicalPlan node) { return rewriteNode(std::move(node), statistics); });
}

LogicalPlan FilterPushdownRule::rewriteNode(LogicalPlan plan, const QueryStatistics &statistics) {
    if (!plan || plan->getType() != LogicalOperatorType::Filter)
        return plan;
    auto &filter = static_cast<LogicalFilter &>(*plan);
    // Such a filter is an early copy from a previous pass. It is sent on whole, without being
    // split or sending copies of its own.
    if (filter.keepsFailing)
        return pushSingle(std::move(plan), statistics, true);
    std::vector<ExpressionPtr> conjuncts;
    splitConjuncts(filter.predicate, conjuncts);
    // Judged on the plan as it stands, before any conjunct moves into it.
    std::map<std::string, bool> entities;
    const LogicalOperator *input = filter.child.get();
    // Remembers the answer per name, so the input is searched once for each. It works on a raw
    // pointer to the input and has to be done before that child is detached.
    const auto entity = [&entities, input](const std::string &name) {
        const auto known = entities.find(name);
        return known != entities.end() ? known->second
                                       : entities.emplace(name, planner::holdsEntity(input, name)).first->second;
    };
    std::vector<bool> mayFail;
    mayFail.reserve(conjuncts.size());
    for (const ExpressionPtr &conjunct : conjuncts)
        mayFail.push_back(planner::mayFail(conjunct.get(), entity));
    // A copy sent again by a later pass keeps its first tag: it meets that
    // copy and goes no further.
    const auto tagFor = [&filter](const ExpressionPtr &conjunct) {
        for (const auto &[tag, sent] : filter.sentCopies)
            if (sameExpression(sent.get(), conjunct.get()))
                return tag;
        return LogicalFilter::newCopyTag();
    };
    std::vector<std::pair<uint64_t, ExpressionPtr>> sent;
    if (conjuncts.size() < 2) {
        // An empty list means there is no predicate; pushSingle hands such a filter back as it is.
        if (mayFail.empty() || !mayFail.front())
            return pushSingle(std::move(plan), statistics, false);
        const uint64_t tag = tagFor(filter.predicate);
        // The filter itself stays in place with its full test; only the copy goes below it.
        filter.setChild(0, withEarlyCopy(filter.detachChild(0), filter.predicate, statistics, tag));
        filter.sentCopies = {{tag, filter.predicate}};
        return plan;
    }
    // Each is pushed on its own, in written order: where two land together
    // the earlier runs first. Those that stay here are checked by one filter
    // again: a generated predicate may hold thousands of them, and a filter
    // each would nest the plan as deep.
    LogicalPlan top = filter.detachChild(0);
    std::vector<std::unique_ptr<expressions::Expression>> staying;
    // Copies landing together nest a Filter each: a generated condition of
    // thousands of conjuncts sends the first few only.
    constexpr size_t kMaxEarlyCopies = 16;
    size_t copies = 0;
    for (size_t i = 0; i < conjuncts.size(); ++i) {
        const ExpressionPtr &conjunct = conjuncts[i];
        // Tested here, beside every conjunct that stays, and early below.
        if (mayFail[i]) {
            staying.push_back(conjunct->clone());
            // From the 17th conjunct that may fail onwards, the test is made here only. That costs
            // speed but no rows.
            if (copies++ < kMaxEarlyCopies) {
                const uint64_t tag = tagFor(conjunct);
                top = withEarlyCopy(std::move(top), conjunct, statistics, tag);
                sent.emplace_back(tag, conjunct);
            }
            continue;
        }
        LogicalPlan pushed = pushSingle(std::make_unique<LogicalFilter>(std::move(top), conjunct), statistics, false);
        // The same predicate object on top means that the filter did not move. It is taken off
        // again and its test joins the others that stay. A different filter on top means that this
        // one sank below it.
        if (pushed->getType() == LogicalOperatorType::Filter &&
            static_cast<LogicalFilter &>(*pushed).predicate == conjunct) {
            top = pushed->detachChild(0);
            staying.push_back(conjunct->clone());
        } else {
            top = std::move(pushed);
        }
    }
    if (staying.empty())
        return top;
    auto written = std::make_unique<LogicalFilter>(std::move(top),
                                                   ExpressionPtr(expressions::BinaryOpExpression::balancedChain(
                                                       std::move(staying), expressions::BinaryOperatorType::AND)));
    // Handed to the rebuilt filter because the old one, with its list, goes away; without it the
    // next pass would give new tags to the same copies.
    written->sentCopies = std::move(sent);
    return written;
}

LogicalPlan FilterPushdownRule::withEarlyCopy(LogicalPlan input, const ExpressionPtr &predicate,
                                              const QueryStatistics &statistics, uint64_t tag) {
    // A second test of rand() is a second draw.
    if (!input || !predicate || drawsAnew(predicate.get()))
        return input;
    // A clone of its own makes the pointer comparison below mean this very copy and not another
    // filter with an equal test.
    const ExpressionPtr copy(predicate->clone());
    auto early = std::make_unique<LogicalFilter>(std::move(input), copy, true);
    early->copyTag = tag;
    LogicalPlan pushed = pushSingle(std::move(early), statistics, true);
    // Right below the written test it would only test the same rows twice.
    if (pushed->getType() == LogicalOperatorType::Filter && static_cast<LogicalFilter &>(*pushed).predicate == copy)
        return pushed->detachChild(0);
    return pushed;
}

// Expects plan to be a Filter. Returns that same filter if it cannot move, otherwise the operator
// that was below it, now on top; callers tell the two apart by the predicate pointer. With early
// set, the filter is not absorbed by a scan and disappears on meeting an equal test.
LogicalPlan FilterPushdownRule::pushSingle(LogicalPlan plan, const QueryStatistics &statistics, bool early) {
    // Sinking goes one operator down per call.
    requireStackRoom();
    auto &filter = static_cast<LogicalFilter &>(*plan);
    const ExpressionPtr predicate = filter.predicate;
    if (!predicate || !filter.child)
        return plan;
    const std::set<std::string> names = mentionedVariables(predicate.get());
    // A test of no variable (a parameter, rand()) is left where it was written.
    if (names.empty())
        return plan;
    LogicalOperator &below = *filter.child;
    // The filter one step further down, the same test under the same tag.
    const auto movedOnto = [&filter, &predicate, early](LogicalPlan input) {
        auto moved = std::make_unique<LogicalFilter>(std::move(input), predicate, early);
        moved->copyTag = filter.copyTag;
        return moved;
    };
    // Puts the filter into the input slot of the operator below and lets it sink on from there.
    // That operator then takes the filter's place: Filter(Project(Scan)) becomes
    // Project(Filter(Scan)), or Project(Scan) if the scan absorbs the test. The old filter node
    // ends with plan.
    auto sinkInto = [&](LogicalPlan &slot) {
        slot = pushSingle(movedOnto(std::move(slot)), statistics, early);
        return filter.detachChild(0);
    };
    switch (below.getType()) {
    case LogicalOperatorType::Project: {
        auto &project = static_cast<logical::LogicalProject &>(below);
        if (!project.child || !passesThrough(names, project) || !within(names, project.child->getOutputVariables()))
            return plan;
        return sinkInto(project.child);
    }
    case LogicalOperatorType::Join: {
        auto &join = static_cast<logical::LogicalJoin &>(below);
        const std::vector<std::string> left = logical::outputsOf(join.left);
        const std::vector<std::string> right = logical::outputsOf(join.right);
        // The test needs all its variables from one side and none that the other side also gives.
        // With a on the left and b on the right, a.x = 1 goes left, while a.x = b.y fits neither
        // side and stays above the join.
        if (join.left && within(names, left) && disjoint(names, right))
            return sinkInto(join.left);
        if (join.right && within(names, right) && disjoint(names, left))
            return sinkInto(join.right);
        return plan;
    }
    case LogicalOperatorType::Filter: {
        // Filters commute; go below the other one only if that gets further.
        auto &other = static_cast<LogicalFilter &>(below);
        if (!other.child)
            return plan;
        // A later pass sends an early copy again: it meets the one it sent.
        if (early && sameExpression(other.predicate.get(), predicate.get()))
            return filter.detachChild(0);
        // otherPlan keeps the other filter alive while its input is tried with this one on top, so
        // the reference other remains valid.
        LogicalPlan otherPlan = filter.detachChild(0);
        LogicalPlan sunk = pushSingle(movedOnto(other.detachChild(0)), statistics, early);
        const bool stayed = sunk->getType() == LogicalOperatorType::Filter &&
                            static_cast<LogicalFilter &>(*sunk).predicate == predicate;
        // No gain, so both filters go back in their old order. Otherwise F1(F2(Traversal(S)))
        // becomes F2(Traversal(F1(S))).
        if (stayed) {
            other.setChild(0, sunk->detachChild(0));
            filter.setChild(0, std::move(otherPlan));
            return plan;
        }
        other.setChild(0, std::move(sunk));
        return otherPlan;
    }
    case LogicalOperatorType::NodeScan:
        // A scan drops the rows its own tests reject: an early copy is no such test.
        if (!early && absorbIntoScan(static_cast<LogicalNodeScan &>(below), predicate))
            return filter.detachChild(0);
        return plan;
    default: {
        LogicalPlan *input = passThroughInput(below);
        // What the operator itself binds is absent from its input. For a step from a over r to b,
        // a test of a sinks below the traversal and one of r or b stays above. Operators without a
        // pass-through input stop the filter.
        if (input == nullptr || !*input || !within(names, (*input)->getOutputVariables()))
            return plan;
        return sinkInto(*input);
    }
    }
}

} // namespace graph::query::optimizer::rules
