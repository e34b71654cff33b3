/*
 * Runs a schema command once per open and wraps its text as a one-row result, while
 * schemaChangedBy searches a finished plan for a command that changed the schema.
 */
#include "query/execution/operators/SchemaOperator.hpp"

#include "query/StackRoom.hpp"

namespace graph::query::execution::operators {

Batch SchemaOperator::produce() {
    requireStackRoom();
    if (done_)
        return std::nullopt;
    // Set first: a failed command is not retried by a further next().
    done_ = true;
    return run();
}

Batch SchemaOperator::resultRow(const std::string &text) {
    Record row;
    row.setValue("result", PropertyValue(text));
    return RecordBatch{std::move(row)};
}

// The search goes depth first and stops at the first operator that reports a change.
bool schemaChangedBy(const PhysicalOperator &root) {
    if (const auto *schema = dynamic_cast<const SchemaOperator *>(&root); schema != nullptr && schema->schemaChanged())
        return true;
    for (const PhysicalOperator *child : root.getChildren())
        if (schemaChangedBy(*child))
            return true;
    return false;
}

} // namespace graph::query::execution::operators
