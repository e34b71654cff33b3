/*
 * Reorders the inputs of a cartesian product so that those with the smallest estimates are joined
 * first. The rewrite runs bottom-up, and at each Join it first looks through the tree without
 * changing it, to decide whether the inputs may move. Only then does it take the tree apart,
 * estimate each input, sort and rebuild. That order matters because a refused tree has to be
 * returned intact, and dismantling consumes it.
 */
#include "query/optimizer/rules/JoinReorderRule.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "query/TreeWalk.hpp"
#include "query/logical/LogicalJoinOperators.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "query/optimizer/rules/RuleSupport.hpp"

namespace graph::query::optimizer::rules {

using logical::LogicalOperator;
using logical::LogicalOperatorType;
using logical::LogicalPlan;

namespace {

// Kinds that only read the rows and the graph, so their place in a
// cartesian product cannot matter to anything but row order.
bool readsOnlyItself(const LogicalOperator *node) {
    switch (node->getType()) {
    case LogicalOperatorType::NodeScan:
    case LogicalOperatorType::Filter:
    case LogicalOperatorType::Project:
    case LogicalOperatorType::Aggregate:
    case LogicalOperatorType::Sort:
    case LogicalOperatorType::Limit:
    case LogicalOperatorType::Skip:
    case LogicalOperatorType::Join:
    case LogicalOperatorType::Traversal:
    case LogicalOperatorType::VarLengthTraversal:
    case LogicalOperatorType::Unwind:
    case LogicalOperatorType::Union:
    case LogicalOperatorType::NamedPath:
        break;
    // Any kind not listed blocks reordering, so a new operator stays put until it is added above.
    default:
        return false;
    }
    return true;
}

bool readsOnly(const LogicalOperator *node) {
    bool reads = true;
    visitTree(node, [&reads](const LogicalOperator &op) {
        // Once one operator fails, the result stays false whatever is visited afterwards.
        reads = reads && readsOnlyItself(&op);
        return reads;
    });
    return reads;
}

// The inputs of a Join tree, left to right, without taking it apart.
void gatherInputs(const LogicalOperator *node, std::vector<const LogicalOperator *> &inputs) {
    visitTree(node, [&inputs](const LogicalOperator &op) {
        if (op.getType() == LogicalOperatorType::Join)
            return true;
        // Returning false keeps the walk out of this input, so Joins deeper inside it, say under
        // an Aggregate, are not flattened into this tree.
        inputs.push_back(&op);
        return false;
    });
}

bool movable(const std::vector<const LogicalOperator *> &inputs) {
    std::set<std::string> seen;
    for (const LogicalOperator *input : inputs) {
        if (!readsOnly(input))
            return false;
        // One set serves all inputs, so a name bound by two of them fails the second insert.
        for (const std::string &name : input->getOutputVariables())
            if (!seen.insert(name).second)
                return false;
    }
    return true;
}

LogicalPlan leftDeep(std::vector<LogicalPlan> inputs) {
    LogicalPlan tree = std::move(inputs.front());
    for (size_t i = 1; i < inputs.size(); ++i)
        tree = std::make_unique<logical::LogicalJoin>(std::move(tree), std::move(inputs[i]));
    return tree;
}

} // namespace

void JoinReorderRule::collectJoinInputs(LogicalPlan tree, std::vector<LogicalPlan> &inputs) {
    std::vector<LogicalPlan> pending;
    pending.push_back(std::move(tree));
    while (!pending.empty()) {
        LogicalPlan node = std::move(pending.back());
        pending.pop_back();
        if (!node)
            continue;
        if (node->getType() != LogicalOperatorType::Join) {
            inputs.push_back(std::move(node));
            continue;
        }
        // The stack pops its last entry first, so the right side is pushed before the left to
        // yield the inputs in written order.
        LogicalPlan left = node->detachChild(0);
        pending.push_back(node->detachChild(1));
        pending.push_back(std::move(left));
    }
}

// A scan counts as its rarest label: with 1000 nodes and labels counted at 50 and 200, the
// estimate is 50. Other operators multiply their inputs' estimates, so a Filter is worth as much
// as what it reads, and a leaf that is no scan is worth 1.
double JoinReorderRule::estimateCardinality(const LogicalOperator *node, const QueryStatistics &statistics) {
    const auto nodeCount = static_cast<double>(statistics.nodeCount);
    if (node == nullptr)
        return nodeCount;
    if (node->getType() == LogicalOperatorType::NodeScan) {
        double estimate = nodeCount;
        for (const std::string &label : static_cast<const logical::LogicalNodeScan *>(node)->labels)
            estimate = std::min(estimate, static_cast<double>(statistics.getLabelCount(label)));
        return estimate;
    }
    // This recurses once per level, so stack room is checked before going deeper.
    requireStackRoom();
    double product = 1.0;
    for (const LogicalOperator *child : node->getChildren())
        product *= estimateCardinality(child, statistics);
    return product > 0 ? product : nodeCount;
}

LogicalPlan JoinReorderRule::apply(LogicalPlan plan, const QueryStatistics &statistics) {
    return rewriteBottomUp(std::move(plan), [&](LogicalPlan node) { return rewriteNode(std::move(node), statistics); });
}

LogicalPlan JoinReorderRule::rewriteNode(LogicalPlan plan, const QueryStatistics &statistics) {
    if (!plan || plan->getType() != LogicalOperatorType::Join)
        return plan;
    std::vector<const LogicalOperator *> found;
    gatherInputs(plan.get(), found);
    // With fewer than two inputs nothing changes places, so the test is skipped and the Join can
    // still collapse.
    if (found.size() >= 2 && !movable(found))
        return plan;
    std::vector<LogicalPlan> inputs;
    collectJoinInputs(std::move(plan), inputs);
    // A tree of no input at all stays an empty Join rather than nothing.
    if (inputs.empty())
        return std::make_unique<logical::LogicalJoin>(nullptr, nullptr);
    if (inputs.size() == 1)
        return std::move(inputs.front());
    std::vector<std::pair<double, size_t>> order;
    for (size_t i = 0; i < inputs.size(); ++i)
        order.emplace_back(estimateCardinality(inputs[i].get(), statistics), i);
    // Estimates 1000, 10, 10 for A, B, C sort to B, C, A, rebuilt as ((B, C), A). Stability also
    // means a tree already in order comes out the same on a later pass.
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<LogicalPlan> sorted;
    for (const auto &[estimate, index] : order)
        sorted.push_back(std::move(inputs[index]));
    return leftDeep(std::move(sorted));
}

} // namespace graph::query::optimizer::rules
