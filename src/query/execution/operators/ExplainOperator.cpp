#include "query/execution/operators/ExplainOperator.hpp"

#include "query/StackRoom.hpp"

#include "query/logical/LogicalOperator.hpp"

namespace graph::query::execution::operators {

void ExplainOperator::addEntries(const logical::LogicalOperator *node, int depth, const Describe &describe) {
    entries_.emplace_back(std::string(static_cast<size_t>(depth) * 2, ' ') + logical::operatorTypeName(node->getType()),
                          describe ? describe(*node) : node->toString());
    for (const logical::LogicalOperator *child : node->getChildren())
        if (child != nullptr)
            addEntries(child, depth + 1, describe);
}

Batch ExplainOperator::next() {
    requireStackRoom();
    if (emitted_)
        return std::nullopt;
    emitted_ = true;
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
