/*
 * Flattens a logical plan tree into text rows once, in addEntries, and later hands those stored
 * rows out as a single batch from produce.
 */
#include "query/execution/operators/ExplainOperator.hpp"

#include "query/StackRoom.hpp"

#include "query/logical/LogicalOperator.hpp"

#include <utility>
#include <vector>

namespace graph::query::execution::operators {

void ExplainOperator::addEntries(const logical::LogicalOperator *root, int depth, const Describe &describe) {
    // A loop: a plan is as deep as its statement is long.
    std::vector<std::pair<const logical::LogicalOperator *, int>> pending{{root, depth}};
    while (!pending.empty()) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        // Two spaces go in per level, so an operator at level 2 starts after four.
        entries_.emplace_back(std::string(static_cast<size_t>(level) * 2, ' ') +
                                  logical::operatorTypeName(node->getType()),
                              describe ? describe(*node) : node->toString());
        const std::vector<logical::LogicalOperator *> children = node->getChildren();
        // Children are pushed last first because the stack pops from its end: for children B and
        // C, C goes in before B, so B and its whole subtree are listed before C.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (*it != nullptr)
                pending.emplace_back(*it, level + 1);
    }
}

Batch ExplainOperator::produce() {
    requireStackRoom();
    if (emitted_)
        return std::nullopt;
    emitted_ = true;
    // With no entries the stream ends at once instead of giving an empty batch.
    if (entries_.empty())
        return std::nullopt;
    RecordBatch rows;
    rows.reserve(entries_.size());
    for (const auto &[op, details] : entries_) {
        Record row;
        row.setValue("operator", PropertyValue(op));
        row.setValue("details", PropertyValue(details));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace graph::query::execution::operators
