#include "query/execution/PhysicalPlanConverter.hpp"

#include "query/execution/operators/StagedRunOperator.hpp"
#include "query/logical/LogicalProjectionOperators.hpp"

#include <utility>
#include <vector>

namespace graph::query {

using logical::LogicalOperatorType;

namespace {

constexpr std::size_t kChainStride = 32;

// Operators whose conversion converts exactly their input (the first child)
// through convert and no other operator of the chain below.
bool convertsItsInput(LogicalOperatorType type) {
    if (PhysicalPlanConverter::isGraphWrite(type))
        return true;
    switch (type) {
    case LogicalOperatorType::Filter:
    case LogicalOperatorType::Project:
    case LogicalOperatorType::Limit:
    case LogicalOperatorType::Skip:
    case LogicalOperatorType::Traversal:
    case LogicalOperatorType::VarLengthTraversal:
    case LogicalOperatorType::Unwind:
    case LogicalOperatorType::NamedPath:
    case LogicalOperatorType::Aggregate:
    case LogicalOperatorType::Sort:
    case LogicalOperatorType::Join:
    case LogicalOperatorType::OptionalMatch:
    case LogicalOperatorType::Union:
        return true;
    default:
        return false;
    }
}

// The input such an operator converts; null for any other operator.
const logical::LogicalOperator *chainInput(const logical::LogicalOperator *op) {
    if (!convertsItsInput(op->getType()))
        return nullptr;
    const std::vector<logical::LogicalOperator *> children = op->getChildren();
    return children.empty() ? nullptr : children.front();
}

} // namespace

void PhysicalPlanConverter::convertChainBelow(const logical::LogicalOperator *op) {
    std::vector<const logical::LogicalOperator *> chain;
    for (const logical::LogicalOperator *next = chainInput(op); next != nullptr && !ready_.contains(next);
         next = chainInput(next))
        chain.push_back(next);
    if (chain.size() < 2 * kChainStride)
        return;
    // What convert finds on entry for each operator taken ahead, worked out
    // down the chain as each parent's conversion would leave it.
    struct Entry {
        const logical::LogicalOperator *op;
        int projections;
        int namedPaths;
        int depth;
        std::optional<PatternReads> reads;
    };
    std::vector<Entry> ahead;
    int projections = projectionsAbove_;
    int namedPaths = namedPathsAbove_;
    int depth = convertDepth_;
    std::optional<PatternReads> reads = patternReads_;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const logical::LogicalOperator *member = chain[i];
        if (i > 0 && i % kChainStride == 0)
            ahead.push_back(Entry{member, projections, namedPaths, depth, reads});
        const LogicalOperatorType type = member->getType();
        projections += type == LogicalOperatorType::Project || type == LogicalOperatorType::Aggregate ? 1 : 0;
        namedPaths += type == LogicalOperatorType::NamedPath ? 1 : 0;
        ++depth;
        if (type == LogicalOperatorType::Aggregate)
            reads = patternReadsOf(static_cast<const logical::LogicalAggregate &>(*member));
        else if (type != LogicalOperatorType::Traversal && type != LogicalOperatorType::NodeScan)
            reads.reset();
    }
    struct Saved {
        PhysicalPlanConverter &converter;
        int projections, namedPaths, depth;
        std::optional<PatternReads> reads;
        ~Saved() {
            converter.projectionsAbove_ = projections;
            converter.namedPathsAbove_ = namedPaths;
            converter.convertDepth_ = depth;
            converter.patternReads_ = std::move(reads);
        }
    } saved{*this, projectionsAbove_, namedPathsAbove_, convertDepth_, patternReads_};
    // The chain below the root is opened once per run; any other may be
    // reopened per outer row, so its rows cannot be gathered ahead.
    const bool staged = convertDepth_ == 1;
    for (auto entry = ahead.rbegin(); entry != ahead.rend(); ++entry) {
        projectionsAbove_ = entry->projections;
        namedPathsAbove_ = entry->namedPaths;
        convertDepth_ = entry->depth;
        patternReads_ = std::move(entry->reads);
        PhysicalPlan plan = convert(entry->op);
        if (staged) {
            auto stage = std::make_unique<execution::operators::StagedInputOperator>(std::move(plan));
            stages_.push_back(stage.get());
            plan = std::move(stage);
        }
        ready_.emplace(entry->op, std::move(plan));
    }
}

} // namespace graph::query
